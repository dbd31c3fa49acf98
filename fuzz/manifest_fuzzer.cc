// The provisioning manifest reader on arbitrary text: it never crashes, a refusal comes with a
// message, and an accepted manifest, written back out, reads back to the same records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "records/slot_layout.h"
#include "tools/provision/manifest.h"

using namespace business;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<BusinessRecord> slots;
  std::string message;
  if (!parseManifest(text, &slots, &message)) {
    fuzzing::require(!message.empty() && message.find('\n') == std::string::npos,
                     "a refusal has a one-line message");
    return 0;
  }
  fuzzing::require(slots.size() == kRecordSlotCount, "128 slots");
  std::string unrepresentable;
  const std::string rendered = renderManifest(slots, &unrepresentable);
  std::vector<BusinessRecord> again;
  fuzzing::require(parseManifest(rendered, &again, &message), "the rendered manifest parses");
  if (unrepresentable.empty()) {
    fuzzing::require(again == slots, "the rendered manifest reads back to the same records");
  }
  return 0;
}
