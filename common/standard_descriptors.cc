#include "common/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace business {

bool ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so open() hands out exactly |fd|. Read-only for all
    // three: a write to a standard stream that was closed keeps failing (EBADF) as it did, so a
    // report nobody can receive is still seen as not written, never as delivered to /dev/null.
    // No close-on-exec: these stay the standard streams of anything the program starts.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened == fd) continue;
    if (opened >= 0) ::close(opened);
    return false;
  }
  return true;
}

}  // namespace business
