#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace business {

// fstat must not fail with EOVERFLOW on large inode numbers or sizes: 32-bit builds use 64-bit
// file offsets (cmake/CompilerFlags.cmake; the platform's 32-bit C library has them anyway).
static_assert(sizeof(stat::st_ino) == 8 && sizeof(stat::st_size) == 8);

FileOpenStatus openRegularFileForReading(const std::string& path, std::size_t minSize,
                                         std::size_t maxSize, UniqueFd* fd, struct stat* status) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return FileOpenStatus::OpenFailed;

  if (::fstat(file.get(), status) != 0) return FileOpenStatus::InvalidTypeOrSize;
  if ((status->st_mode & S_IFMT) != S_IFREG || status->st_size < 0) {
    return FileOpenStatus::InvalidTypeOrSize;
  }
  const auto fileSize = static_cast<std::uint64_t>(status->st_size);
  if (fileSize < minSize || fileSize > maxSize) return FileOpenStatus::InvalidTypeOrSize;

  *fd = std::move(file);
  return FileOpenStatus::Opened;
}

bool readFully(int fd, MutableByteView buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool writeFully(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

std::string temporaryPathFor(const std::string& target, pid_t pid, std::uint32_t tag) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string path = target;
  path += ".tmp.";
  path += std::to_string(pid);
  path += ".";
  for (int shift = 28; shift >= 0; shift -= 4) path += kHexDigits[(tag >> shift) & 0xf];
  return path;
}

std::string containingDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// Writes, fixes the mode of and syncs the new temporary file, then closes it. On failure errno
// is the one of the step that failed, even after the close.
bool writeTemporaryFile(UniqueFd& file, ByteView contents) {
  bool ok = writeFully(file.get(), contents) && ::fchmod(file.get(), 0600) == 0 &&
            ::fsync(file.get()) == 0;
  const int failureErrno = errno;
  const int closeResult = file.closeNow();
  if (!ok) {
    errno = failureErrno;
    return false;
  }
  return closeResult == 0;
}

}  // namespace

ReplaceStep replaceFileDurably(const std::string& target, const std::string& temporaryPath,
                               ByteView contents) {
  UniqueFd file(
      ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return ReplaceStep::CreateTemporary;

  if (!writeTemporaryFile(file, contents)) {
    ::unlink(temporaryPath.c_str());
    return ReplaceStep::WriteTemporary;
  }
  if (::rename(temporaryPath.c_str(), target.c_str()) != 0) {
    ::unlink(temporaryPath.c_str());
    return ReplaceStep::Rename;
  }

  const std::string directoryPath = containingDirectory(target);
  UniqueFd directory(
      ::open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory.valid()) return ReplaceStep::OpenDirectory;
  const bool synced = ::fsync(directory.get()) == 0;
  const int syncErrno = errno;
  const int closeResult = directory.closeNow();
  if (!synced) {
    errno = syncErrno;
    return ReplaceStep::SyncDirectory;
  }
  return closeResult == 0 ? ReplaceStep::Done : ReplaceStep::SyncDirectory;
}

}  // namespace business
