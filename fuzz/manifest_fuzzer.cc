// The provisioning manifest reader on arbitrary text: it never crashes, a refusal comes with a
// one-line message and a place in the text, and an accepted manifest, written back out, reads
// back to the same records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "records/slot_layout.h"
#include "tools/provision/manifest.h"

using namespace business;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Manifest manifest;
  ManifestError error;
  if (!parseManifest(text, &manifest, &error)) {
    fuzzing::require(!error.message.empty() && error.message.find('\n') == std::string::npos,
                     "a refusal has a one-line message");
    fuzzing::require(error.position.line >= 1 && error.position.column >= 1 &&
                         error.position.line <= size + 1 && error.position.column <= size + 1,
                     "a refusal points into the text");
    return 0;
  }
  fuzzing::require(manifest.slots.size() == kRecordSlotCount, "128 slots");
  std::vector<std::string> unrepresentable;
  const std::string rendered = renderManifest(manifest.slots, &unrepresentable);
  fuzzing::require(unrepresentable.empty(), "what the reader accepts is valid UTF-8");
  Manifest again;
  fuzzing::require(parseManifest(rendered, &again, &error), "the rendered manifest parses");
  fuzzing::require(again.slots == manifest.slots,
                   "the rendered manifest reads back to the same records");
  return 0;
}
