// decodeStringList on arbitrary areas: what it accepts is a well-formed list that, when it can
// be encoded at all, encodes back to the very same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "records/slot_payload.h"
#include "validation/record_rules.h"

using namespace business;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView area(data, size);
  StringList list = {"previous"};
  if (!decodeStringList(area, &list)) return 0;
  fuzzing::require(list.size() <= kMaxListEntries, "at most 64 entries");
  const bool encodable = std::all_of(list.begin(), list.end(), [](const RecordString& entry) {
    return entry.size() <= kMaxListEntryLength && entry.find('\0') == std::string::npos;
  });
  Bytes encoded;
  fuzzing::require(encodeStringList(list, &encoded) == encodable,
                   "encoding refuses exactly the long entries and NUL bytes");
  if (encodable) {
    fuzzing::require(Bytes(area.begin(), area.end()) == encoded, "re-encodes to the same bytes");
  }
  return 0;
}
