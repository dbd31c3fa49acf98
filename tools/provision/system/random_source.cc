#include "tools/provision/system/random_source.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "tools/provision/system/stopped.h"

namespace business {

RandomSourceFacts checkRandomSource() {
  std::uint8_t bytes[16];
  ssize_t got = 0;
  do {
    got = ::syscall(SYS_getrandom, bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof bytes)) return {};
  // A short draw: the source is not what it should be.
  if (got >= 0) return stopped<RandomSourceFacts>(RandomSourceStep::Draw, EIO);
  if (errno != ENOSYS) return stopped<RandomSourceFacts>(RandomSourceStep::Draw, errno);
  // A kernel without getrandom: libcrypto reads /dev/urandom instead.
  const UniqueFd urandom(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!urandom.valid()) return stopped<RandomSourceFacts>(RandomSourceStep::Open, errno);
  errno = 0;
  if (!readFully(urandom.get(), bytes)) {
    return stopped<RandomSourceFacts>(RandomSourceStep::Read, errno == 0 ? EIO : errno);
  }
  return {};
}

}  // namespace business
