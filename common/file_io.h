#pragma once

// The file system steps every layer shares: opening a file to read it whole, replacing a file
// durably through a temporary file, and the directory lock that keeps the writers of one
// directory apart. Each step that can fail in more than one way returns its facts (the step
// that failed, with the errno of its call in |error|). readFully, writeFully and writeAndClose
// each stand for one system call and keep its convention: false, with the reason in errno.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/unique_fd.h"

namespace business {

// FileAt names a file: the entry |name| of the directory open as |directory| (openat), or, with
// AT_FDCWD, the plain path |name|. A reader that opens several files through one directory
// descriptor reads them all from that one directory, even when another takes its place by name.
struct FileAt {
  int directory = AT_FDCWD;
  std::string name;

  static FileAt path(std::string path) { return {AT_FDCWD, std::move(path)}; }
};

// RefusedFile is what a loader saw of a file it refused, for a caller that explains more than
// the loader's message does: the errno of the call that failed (0 when none did, as for a file
// that ended early), and the type bits and size fstat gave (type 0 when fstat failed).
struct RefusedFile {
  int error = 0;
  std::uint32_t type = 0;  // the S_IFMT bits of st_mode
  std::uint64_t size = 0;
};

// The step of openRegularFileForReading that refused the file.
enum class FileOpenStep : std::uint8_t {
  None,
  Open,        // open failed; |file.error| is its errno
  TypeOrSize,  // fstat failed (|file.error|), not a regular file, or the size is out of range
};

// What openRegularFileForReading found: on None, |status| is the fstat of the file opened; on
// TypeOrSize, |file| holds the type and size refused, or the errno of a failed fstat.
struct FileOpenFacts {
  FileOpenStep step = FileOpenStep::None;
  RefusedFile file;
  struct stat status {};

  bool failed() const { return step != FileOpenStep::None; }
};

// openRegularFileForReading opens |file| read-only with close-on-exec, refusing a symbolic link
// as the last component, and checks that it is a regular file of |minSize| to |maxSize| bytes.
// O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it changes nothing for a
// regular file. On success |fd| owns the descriptor.
FileOpenFacts openRegularFileForReading(const FileAt& file, std::size_t minSize,
                                        std::size_t maxSize, UniqueFd& fd);

// openDirectory opens the directory |directory| to read it, with close-on-exec and refusing a
// symbolic link as its last component. Like the open it makes, it gives an invalid descriptor
// with errno when it could not.
UniqueFd openDirectory(const FileAt& directory);

// readFully fills |buffer| from the file position of |fd|, repeating reads interrupted by a
// signal. False on any other read error, with its errno, or when the file ends before the
// buffer is full, with errno 0.
bool readFully(int fd, MutableByteView buffer);

// writeFully writes all of |data|, repeating writes interrupted by a signal and continuing after
// short writes. False on any other error or a write that returns 0.
bool writeFully(int fd, ByteView data);

// writeAndClose writes all of |data| to |fd| as writeFully does, then closes |fd|, so that a
// write error the file system reports only on close (as a network file system may) is seen too.
// False with errno on failure (0 when a write took nothing); |fd| is closed either way.
bool writeAndClose(int fd, ByteView data);

// temporaryPathFor returns "<target>.tmp.<pid>.<8 hex digits of tag>", the name under which a
// new file is written before it replaces |target|.
std::string temporaryPathFor(const std::string& target, pid_t pid, std::uint32_t tag);

// isTemporaryNameOf tells whether the file name |name| (no directory) is one that
// temporaryPathFor gives for a target whose file name is |targetName|.
bool isTemporaryNameOf(std::string_view name, std::string_view targetName);

// containingDirectory returns the directory that holds |path|: everything before its last "/",
// "/" when that is the first byte, and "." when there is no "/".
std::string containingDirectory(const std::string& path);

// The step of replaceFileDurably that failed.
enum class ReplaceStep : std::uint8_t {
  None,
  CreateTemporary,  // nothing was created
  WriteTemporary,   // write, fchmod, fsync or close failed; the temporary file was removed
  Rename,           // the temporary file was removed; the target is unchanged
  OpenDirectory,    // the target already holds the new contents
  SyncDirectory,    // the target already holds the new contents
};

// What a replacement did: the step that failed and the errno of that step. A failed step before
// the rename removes the temporary file; when that removal fails too, |removalError| is its errno
// and the file is left behind (a later run that holds the directory's lock removes it),
// otherwise 0. replaceFileDurably then reports the removal's errno as the step's too, for the
// file that is left is what the caller must hear of; its two halves below keep them apart.
struct ReplaceFacts {
  ReplaceStep step = ReplaceStep::None;
  int error = 0;
  int removalError = 0;

  bool failed() const { return step != ReplaceStep::None; }
};

// replaceFileDurably stores |contents| at |target| so that a reader sees either the old file or
// the complete new one: it creates |temporaryPath| exclusively with mode 0600, writes it, sets
// its mode to exactly 0600, syncs and closes it, renames it over |target| and syncs the
// directory that holds |target|.
ReplaceFacts replaceFileDurably(const std::string& target, const std::string& temporaryPath,
                                ByteView contents);

// The two halves of replaceFileDurably, for a caller that decides between them whether to go on:
// writeTemporaryFileDurably takes the steps up to the rename (CreateTemporary, WriteTemporary),
// putTemporaryFileInPlace the rename and the directory sync (Rename, OpenDirectory,
// SyncDirectory). A caller that does not go on removes the temporary file with unlink.
ReplaceFacts writeTemporaryFileDurably(const std::string& temporaryPath, ByteView contents);
ReplaceFacts putTemporaryFileInPlace(const std::string& target, const std::string& temporaryPath);

// How a process holds the lock of a directory: Exclusive to replace a file there, Shared to
// only read what is there, which keeps every writer out and lets other readers in.
enum class DirectoryLock { Exclusive, Shared };

// The step of taking a directory's lock that failed: the open of the directory or the lock.
enum class LockStep : std::uint8_t { None, Open, Lock };

struct LockFacts {
  LockStep step = LockStep::None;
  int error = 0;

  bool failed() const { return step != LockStep::None; }
};

// lockContainingDirectory opens the directory that holds |target| (refusing a symbolic link as
// its last component, as the directory sync does) and takes a lock of the kind |kind| on it,
// waiting while another process holds a lock that excludes it. Every process that replaces a
// file there through a temporary file holds the exclusive lock from before it creates the
// temporary file until after the rename, so that a temporary file found while holding it
// belongs to no run in progress, and a process that holds the shared lock sees no file
// replaced meanwhile. The lock ends when |lock| is closed, also when the process is killed.
// When another process holds the lock, |beforeWaiting| (when given) is called once, with the
// directory's path, before the wait. |lock| holds the locked directory exactly when no step
// failed.
using LockWaitNotice = std::function<void(const std::string& directory)>;
LockFacts lockContainingDirectory(const std::string& target, UniqueFd& lock, DirectoryLock kind,
                                  const LockWaitNotice& beforeWaiting = {});

// openContainingDirectory (step Open) and lockDirectory (step Lock) are the two steps of
// lockContainingDirectory, for a caller that examines the directory between them: the open, and
// the lock of the directory it opened, |directoryPath| being what |beforeWaiting| is told.
LockFacts openContainingDirectory(const std::string& target, UniqueFd& directory);
LockFacts lockDirectory(const UniqueFd& directory, const std::string& directoryPath,
                        DirectoryLock kind, const LockWaitNotice& beforeWaiting = {});

// The step of listDirectory that failed: opening the listing, or reading it to its end.
enum class ListStep : std::uint8_t { None, Open, Read };

struct ListFacts {
  ListStep step = ListStep::None;
  int error = 0;

  bool failed() const { return step != ListStep::None; }
};

// listDirectory appends to |names| the name of every entry of the directory |directory| but "."
// and "..", through a descriptor of its own. After a failed Read |names| holds what was read.
ListFacts listDirectory(int directory, std::vector<std::string>& names);

// removeLeftoverTemporaryFiles removes the regular files of the directory |lockedDirectory|
// (as lockContainingDirectory opened it) that are named as temporary files of |target|: those
// that killed runs left behind. Call it only while holding the lock. What cannot be listed or
// removed is left for a later run.
struct LeftFile {
  std::string name;
  int error = 0;  // of the removal
};
struct LeftoverRemoval {
  std::size_t removed = 0;
  std::vector<LeftFile> left;  // the files it could not remove
};
LeftoverRemoval removeLeftoverTemporaryFiles(const UniqueFd& lockedDirectory,
                                             const std::string& target);

}  // namespace business
