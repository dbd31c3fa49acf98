/*
 * Opens, checks, reads and lists files, and replaces one by writing a temporary file, syncing it,
 * renaming it over the target and syncing the directory. Writers are kept apart by a flock on the
 * directory, and leftovers of killed runs are removed under that lock. The reason for a failure
 * travels in errno, so cleanup that runs between a failure and its report saves and restores it. A
 * descriptor handed back through a parameter is assigned only once its steps succeeded.
 */
#include "common/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace business {

// fstat must not fail with EOVERFLOW on large inode numbers or sizes: 32-bit builds use 64-bit
// file offsets (cmake/CompilerFlags.cmake; the platform's 32-bit C library has them anyway).
static_assert(sizeof(stat::st_ino) == 8 && sizeof(stat::st_size) == 8);

namespace {

// O_NONBLOCK keeps a FIFO from blocking the open; it changes nothing for a regular file.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Opens |file| with |flags|. A plain path goes to open itself, the call that the
// fault-injection build wraps.
UniqueFd openFileAt(const FileAt& file, int flags) {
  return UniqueFd(file.directory == AT_FDCWD ? ::open(file.name.c_str(), flags)
                                             : ::openat(file.directory, file.name.c_str(), flags));
}

}  // namespace

UniqueFd openDirectory(const FileAt& directory) {
  return openFileAt(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

FileOpenFacts openRegularFileForReading(const FileAt& file, std::size_t minSize,
                                        std::size_t maxSize, UniqueFd& fd) {
  FileOpenFacts facts;
  UniqueFd opened = openFileAt(file, kReadFlags);
  if (!opened.valid()) {
    facts.step = FileOpenStep::Open;
    facts.file.error = errno;
    return facts;
  }
  // The checks use the open descriptor, not the path, so they hold for the very file that will be
  // read even if the name is replaced meanwhile.
  if (::fstat(opened.get(), &facts.status) != 0) {
    facts.step = FileOpenStep::TypeOrSize;
    facts.file.error = errno;
    facts.status = {};
    return facts;
  }
  const struct stat& status = facts.status;
  // A negative size becomes 0 before the cast, which would otherwise turn it into a huge number;
  // the test below still refuses it, even when minSize is 0.
  const std::uint64_t size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  // Both bounds are inclusive: with minSize 1 and maxSize 4096, a size of 4096 passes, while 0 and
  // 4097 are refused.
  if ((status.st_mode & S_IFMT) != S_IFREG || status.st_size < 0 || size < minSize ||
      size > maxSize) {
    // file.error stays 0 here, which tells a refused type or size from a failed fstat.
    facts.step = FileOpenStep::TypeOrSize;
    facts.file.type = static_cast<std::uint32_t>(status.st_mode & S_IFMT);
    facts.file.size = size;
    return facts;
  }
  fd = std::move(opened);
  return facts;
}

// An empty buffer succeeds without a read and leaves errno alone.
bool readFully(int fd, MutableByteView buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    // read may return less than asked: for a 10-byte buffer, a first read of 6 bytes leaves the
    // next one to fetch 4 at offset 6.
    const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = 0;  // an early end is no error of the system's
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
    // A write of 0 bytes counts as failure, since repeating it could loop forever.
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool writeAndClose(int fd, ByteView data) {
  // A write that returns 0 need not set errno, so a value left by an earlier call is cleared
  // first.
  errno = 0;
  const bool written = writeFully(fd, data);
  const int writeError = errno;
  const bool closed = ::close(fd) == 0;
  // close may have overwritten errno; the write failed first, so its reason wins. When only close
  // failed, its own errno stands.
  if (!written) errno = writeError;
  return written && closed;
}

std::string temporaryPathFor(const std::string& target, pid_t pid, std::uint32_t tag) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string path = target;
  path += ".tmp.";
  path += std::to_string(pid);
  path += ".";
  // Goes from the highest four bits to the lowest and keeps leading zeros, so tag 0x2a becomes
  // "0000002a", the fixed width that isTemporaryNameOf relies on.
  for (int shift = 28; shift >= 0; shift -= 4) path += kHexDigits[(tag >> shift) & 0xf];
  return path;
}

// The match is strict because removeLeftoverTemporaryFiles deletes what it accepts. For target
// "a.db", the name "a.db.tmp.120.0000002a" leaves rest "120.0000002a": the dot is at 3 and 12 - 3
// - 1 = 8 tag digits follow. An empty pid, a second dot or an uppercase digit is refused.
bool isTemporaryNameOf(std::string_view name, std::string_view targetName) {
  constexpr std::string_view kInfix = ".tmp.";
  constexpr std::size_t kTagDigits = 8;
  if (!name.starts_with(targetName) || !name.substr(targetName.size()).starts_with(kInfix)) {
    return false;
  }
  const std::string_view rest = name.substr(targetName.size() + kInfix.size());
  const std::size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != kTagDigits) {
    return false;
  }
  const auto isDecimal = [](char c) { return c >= '0' && c <= '9'; };
  const auto isLowerHex = [&](char c) { return isDecimal(c) || (c >= 'a' && c <= 'f'); };
  const std::string_view pid = rest.substr(0, dot);
  const std::string_view tag = rest.substr(dot + 1);
  return std::all_of(pid.begin(), pid.end(), isDecimal) &&
         std::all_of(tag.begin(), tag.end(), isLowerHex);
}

std::string containingDirectory(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Without this case the substr below would give an empty path, which open refuses.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// Writes, fixes the mode of and syncs the new temporary file, then closes it. On failure errno
// is the one of the step that failed, even after the close.
bool writeTemporaryFile(UniqueFd& file, ByteView contents) {
  // fchmod is needed because the umask may have taken bits from the mode given to open. fsync
  // comes last so that it covers both the contents and the mode.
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

// Removes the temporary file after a failed step, keeping errno as that step left it. The
// errno of a removal that fails too, or 0.
int removeAfterFailure(const std::string& temporaryPath) {
  const int stepErrno = errno;
  const int removalError = ::unlink(temporaryPath.c_str()) == 0 ? 0 : errno;
  errno = stepErrno;
  return removalError;
}

// Reads errno itself, so no call that could change errno may come between the failed step and this
// one.
ReplaceFacts failedAt(ReplaceStep step, int removalError = 0) {
  return {step, errno, removalError};
}

}  // namespace

ReplaceFacts writeTemporaryFileDurably(const std::string& temporaryPath, ByteView contents) {
  // O_EXCL makes the open fail when the name already exists. That file is not this call's own, so
  // this failure removes nothing.
  UniqueFd file(
      ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return failedAt(ReplaceStep::CreateTemporary);
  if (!writeTemporaryFile(file, contents)) {
    const int removalError = removeAfterFailure(temporaryPath);
    return failedAt(ReplaceStep::WriteTemporary, removalError);
  }
  return {};
}

ReplaceFacts putTemporaryFileInPlace(const std::string& target, const std::string& temporaryPath) {
  // rename swaps the name in one step, but only within one file system, so the temporary file must
  // be on the same one as the target.
  if (::rename(temporaryPath.c_str(), target.c_str()) != 0) {
    const int removalError = removeAfterFailure(temporaryPath);
    return failedAt(ReplaceStep::Rename, removalError);
  }
  const std::string directoryPath = containingDirectory(target);
  // The rename is done, so failures from here on have no temporary file to remove. Syncing the
  // directory is what makes the new name itself last through a crash.
  UniqueFd directory = openDirectory(FileAt::path(directoryPath));
  if (!directory.valid()) return failedAt(ReplaceStep::OpenDirectory);
  const bool synced = ::fsync(directory.get()) == 0;
  const int syncErrno = errno;
  const int closeResult = directory.closeNow();
  if (!synced) {
    errno = syncErrno;
    return failedAt(ReplaceStep::SyncDirectory);
  }
  return closeResult == 0 ? ReplaceFacts{} : failedAt(ReplaceStep::SyncDirectory);
}

// The whole replacement reports the errno of a failed removal of the temporary file, which names
// the file that is left behind; the halves report the step's own.
ReplaceFacts asRemovalLeftIt(ReplaceFacts facts) {
  // If the write fails with errno 28 and the removal with 13, both error and removalError become
  // 13; step still names the write.
  if (facts.removalError != 0) facts.error = facts.removalError;
  return facts;
}

ReplaceFacts replaceFileDurably(const std::string& target, const std::string& temporaryPath,
                                ByteView contents) {
  const ReplaceFacts written = writeTemporaryFileDurably(temporaryPath, contents);
  if (written.failed()) return asRemovalLeftIt(written);
  return asRemovalLeftIt(putTemporaryFileInPlace(target, temporaryPath));
}

LockFacts openContainingDirectory(const std::string& target, UniqueFd& directory) {
  UniqueFd opened = openDirectory(FileAt::path(containingDirectory(target)));
  if (!opened.valid()) return {LockStep::Open, errno};
  directory = std::move(opened);
  return {};
}

LockFacts lockDirectory(const UniqueFd& directory, const std::string& directoryPath,
                        DirectoryLock kind, const LockWaitNotice& beforeWaiting) {
  const int operation = kind == DirectoryLock::Shared ? LOCK_SH : LOCK_EX;
  // The first try does not block, so that the notice is given only when there really is a wait.
  int locked = ::flock(directory.get(), operation | LOCK_NB);
  if (locked != 0 && errno == EWOULDBLOCK) {
    if (beforeWaiting) beforeWaiting(directoryPath);
    do {
      locked = ::flock(directory.get(), operation);
    } while (locked != 0 && errno == EINTR);
  }
  if (locked != 0) return {LockStep::Lock, errno};
  return {};
}

LockFacts lockContainingDirectory(const std::string& target, UniqueFd& lock, DirectoryLock kind,
                                  const LockWaitNotice& beforeWaiting) {
  UniqueFd directory;
  if (const LockFacts opened = openContainingDirectory(target, directory); opened.failed()) {
    return opened;
  }
  // The path serves only the notice; the lock goes on the directory already opened, even if that
  // path now names another.
  const LockFacts locked =
      lockDirectory(directory, containingDirectory(target), kind, beforeWaiting);
  // A flock belongs to the open file, not to the handle object, so moving the handle keeps the
  // lock held.
  if (!locked.failed()) lock = std::move(directory);
  return locked;
}

// Opening "." afresh, rather than duplicating the descriptor, gives the listing its own read
// position, so the caller's is not moved.
ListFacts listDirectory(int directory, std::vector<std::string>& names) {
  // The listing takes a descriptor of its own, which closedir closes.
  UniqueFd listingFd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listingFd.valid() ? ::fdopendir(listingFd.get()) : nullptr;
  if (listing == nullptr) return {ListStep::Open, errno};
  // The stream now owns the descriptor and closedir will close it; keeping it here too would close
  // it twice.
  listingFd.release();
  for (;;) {
    errno = 0;  // readdir sets it only on failure
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir can change it; 0 means the listing reached its end.
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return {ListStep::Read, error};
  return {};
}

LeftoverRemoval removeLeftoverTemporaryFiles(const UniqueFd& lockedDirectory,
                                             const std::string& target) {
  // Without a "/", rfind gives npos, and npos + 1 wraps to 0, so the whole target is the name.
  const std::string targetName = target.substr(target.rfind('/') + 1);
  std::vector<std::string> names;
  // A failed listing is not reported; the names read up to then are still handled. Collecting them
  // first also keeps the removals from disturbing a listing in progress.
  listDirectory(lockedDirectory.get(), names);
  LeftoverRemoval removal;
  for (const std::string& name : names) {
    if (!isTemporaryNameOf(name, targetName)) continue;
    struct stat status {};
    // A symbolic link is judged as itself, not by what it points to, so it is skipped. Entries
    // skipped here do not appear in removal.left.
    if (::fstatat(lockedDirectory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    if (::unlinkat(lockedDirectory.get(), name.c_str(), 0) == 0) {
      ++removal.removed;
    } else {
      removal.left.push_back({name, errno});
    }
  }
  return removal;
}

}  // namespace business
