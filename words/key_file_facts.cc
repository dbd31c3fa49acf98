#include "words/key_file_facts.h"

#include "common/bytes.h"
#include "container/deployment_record.h"
#include "records/slot_layout.h"

namespace business {
namespace {

// Enough to tell every kind: the longest magic is a sealed container's.
constexpr std::size_t kStartSize = 8;

}  // namespace

FileKind kindOfFileStart(std::string_view start) {
  if (start.starts_with(asText(kSlotMagic))) return FileKind::RecordStore;
  if (start.starts_with(asText(ByteView(kDeploymentMagicAndVersion).first(kDeploymentMagicSize)))) {
    return FileKind::SealedContainer;
  }
  const std::size_t text = start.substr(0, kStartSize).find_first_not_of(" \t\r\n");
  if (text != std::string_view::npos && (start[text] == '{' || start[text] == '[')) {
    return FileKind::Json;
  }
  return FileKind::Other;
}

}  // namespace business
