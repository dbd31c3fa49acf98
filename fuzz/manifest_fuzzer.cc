// The provisioning manifest reader on arbitrary text: it never crashes, a refusal comes with a
// one-line message and a place in the text, and an accepted manifest, written back out, reads
// back to the same records. The exception is a rendering larger than a manifest may be, which
// the reader refuses unread: lists of many short entries grow when written one to a line
// (131,072 empty arguments take 393 KB, and more than 1 MiB rendered). A store's records never
// render that large, so such a manifest must name a record that no store can hold. An input that
// begins with a NUL byte stands for a long text (fuzzing::expandedText), so that short inputs
// reach those sizes and the reader's own limit of 1 MiB.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "records/record_sealing.h"
#include "records/slot_layout.h"
#include "records/slot_payload.h"
#include "tools/provision/manifest/manifest.h"

using namespace business;

namespace {

// A record a store can hold: it encodes into a slot's plaintext and decodes back unchanged.
bool storeCanHold(const BusinessRecord& record) {
  SlotPlaintext plaintext{};
  std::string errorText;
  BusinessRecord opened;
  return !encodeSlotPayload(record, plaintext).failed() &&
         decodeSlotPayload(plaintext, &opened, &errorText) && opened == record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string expanded =
      fuzzing::expandedText(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view text = expanded;
  Manifest manifest;
  if (const ManifestError error = parseManifest(text, manifest); error.failed()) {
    fuzzing::require(error.message.find('\n') == std::string::npos,
                     "a refusal has a one-line message");
    fuzzing::require(error.position.line >= 1 && error.position.column >= 1 &&
                         error.position.line <= text.size() + 1 &&
                         error.position.column <= text.size() + 1,
                     "a refusal points into the text");
    return 0;
  }
  fuzzing::require(manifest.slots.size() == kRecordSlotCount, "128 slots");
  std::vector<std::string> unrepresentable;
  const std::string rendered = renderManifest(manifest.slots, &unrepresentable);
  fuzzing::require(unrepresentable.empty(), "what the reader accepts is valid UTF-8");
  if (rendered.size() > kMaxManifestSize) {
    fuzzing::require(!std::ranges::all_of(manifest.slots, storeCanHold),
                     "the records of a store render within the manifest size limit");
    return 0;
  }
  Manifest again;
  fuzzing::require(!parseManifest(rendered, again).failed(), "the rendered manifest parses");
  fuzzing::require(again.slots == manifest.slots,
                   "the rendered manifest reads back to the same records");
  return 0;
}
