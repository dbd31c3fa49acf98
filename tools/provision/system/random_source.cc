#include "tools/provision/system/random_source.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace business {

int checkRandomSource() {
  std::uint8_t bytes[16];
  ssize_t got = 0;
  do {
    got = ::syscall(SYS_getrandom, bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof bytes)) return 0;
  if (got >= 0) return EIO;  // a short draw: the source is not what it should be
  if (errno != ENOSYS) return errno;
  // A kernel without getrandom: libcrypto reads /dev/urandom instead.
  const UniqueFd urandom(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!urandom.valid()) return errno;
  errno = 0;
  if (!readFully(urandom.get(), bytes)) return errno == 0 ? EIO : errno;
  return 0;
}

}  // namespace business
