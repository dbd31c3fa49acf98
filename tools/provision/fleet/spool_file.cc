/*
 * Keeps temporary data in files that have no name left in the file system, written through a
 * buffer in memory. append gathers bytes and flushes once enough have come, while rewind and
 * appendFile flush first, so that nothing is missed or out of order. Go through rewind before
 * reading from the descriptor.
 */
#include "tools/provision/fleet/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/bytes.h"
#include "common/file_io.h"

namespace business {
namespace {

constexpr std::size_t kSpoolBuffer = 1 << 13;

}  // namespace

std::string spoolDirectory() {
  const char* set = std::getenv("TMPDIR");
  return set != nullptr && set[0] != '\0' ? set : "/tmp";
}

bool SpoolFile::open() {
  const std::string directory = spoolDirectory();
  fd_.reset(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd_.valid()) return true;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string name = directory + "/business-provision.XXXXXX";
  fd_.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd_.valid()) return false;
  ::unlink(name.c_str());
  return true;
}

bool SpoolFile::flush() {
  if (buffer_.empty()) return true;
  if (!writeFully(fd_.get(), asBytes(buffer_))) {
    // Callers take the reason from errno, so a failure must not leave it at 0.
    if (errno == 0) errno = ENOSPC;
    return false;
  }
  buffer_.clear();
  return true;
}

bool SpoolFile::append(std::string_view bytes) {
  buffer_.append(bytes);
  // The buffer may pass the limit of 8192: 8000 bytes and 500 more make 8500, which are flushed
  // together.
  return buffer_.size() < kSpoolBuffer || flush();
}

bool SpoolFile::appendFile(SpoolFile& other) {
  // This file's own buffered bytes must go out before the copy, which writes straight to the
  // descriptor.
  return flush() && other.rewind() && copyFile(other.fd(), fd_.get());
}

bool SpoolFile::rewind() { return flush() && ::lseek(fd_.get(), 0, SEEK_SET) == 0; }

bool copyFile(int from, int to) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!writeFully(to, asBytes(std::string_view(chunk, static_cast<std::size_t>(got))))) {
      return false;
    }
  }
}

}  // namespace business
