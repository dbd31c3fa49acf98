#include "tools/provision/store/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "keystore/business_key.h"
#include "records/slot_layout.h"
#include "tools/provision/store/key_holder.h"

namespace business {
namespace {

// Enough to tell every kind: the longest magic is a sealed container's.
constexpr std::size_t kStartSize = 8;

}  // namespace

FileKind kindOfFile(const std::string& path) {
  KeyHolder holder;
  if (!loadBusinessKeyAt(FileAt::path(path), KeyCreation::Refused, holder.key).failed()) {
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
