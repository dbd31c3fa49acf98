#include "tools/provision/store/file_kind.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "keystore/business_key.h"
#include "tools/provision/store/key_holder.h"

namespace business {
namespace {

// Enough to tell every kind: the longest magic is a sealed container's.
constexpr std::size_t kStartSize = 8;

}  // namespace

FileKind kindOfFile(const std::string& path) {
  KeyHolder holder;
  if (!loadBusinessKey(path, KeyCreation::Refused, holder.key).failed()) {
    return FileKind::BusinessKeyFile;
  }
  char first[kStartSize] = {};
  ssize_t got = 0;
  if (const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      fd.valid()) {
    got = ::read(fd.get(), first, sizeof first);
  }
  return kindOfFileStart(std::string_view(first, got > 0 ? static_cast<std::size_t>(got) : 0));
}

}  // namespace business
