#include "tools/provision/store/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bytes.h"
#include "common/unique_fd.h"
#include "container/deployment_record.h"
#include "keystore/business_key.h"
#include "records/slot_layout.h"
#include "tools/provision/store/key_holder.h"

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

FileKind kindOfFile(const std::string& path) {
  KeyHolder holder;
  if (!loadBusinessKey(path, KeyCreation::Refused, holder.key).failed()) {
    return FileKind::BusinessKeyFile;
  }
  char first[kStartSize] = {};
  ssize_t got = 0;
  struct stat status {};
  bool storeSize = false;
  if (const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      fd.valid()) {
    storeSize = ::fstat(fd.get(), &status) == 0 &&
                static_cast<std::size_t>(status.st_size) == kRecordFileSize;
    got = ::read(fd.get(), first, sizeof first);
  }
  const FileKind kind =
      kindOfFileStart(std::string_view(first, got > 0 ? static_cast<std::size_t>(got) : 0));
  // A store is told by its size first: one that only begins as a store is a file of another
  // size.
  return kind == FileKind::RecordStore && !storeSize ? FileKind::Other : kind;
}

}  // namespace business
