#include "tools/provision/system/directory_lock.h"

#include <sys/stat.h>

#include <cerrno>

namespace business {

DirectoryLockFacts openTargetDirectory(const std::string& path, UniqueFd& directory) {
  DirectoryLockFacts facts;
  facts.directory = containingDirectory(path);
  facts.error = openContainingDirectory(path, directory).error;
  if (facts.error == 0) return facts;
  // The directory is opened without following a symbolic link; with O_DIRECTORY the system
  // refuses a link with ENOTDIR, which would name a directory "not a directory".
  struct stat status {};
  const bool isLink = (facts.error == ENOTDIR || facts.error == ELOOP) &&
                      ::lstat(facts.directory.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  facts.step = isLink ? DirectoryLockStep::Link : DirectoryLockStep::Open;
  return facts;
}

DirectoryLockFacts lockOpenedDirectory(const std::string& path, const UniqueFd& directory,
                                       DirectoryLock kind, const LockWaitNotice& beforeWaiting) {
  DirectoryLockFacts facts;
  facts.directory = containingDirectory(path);
  facts.error = lockDirectory(directory, facts.directory, kind, beforeWaiting).error;
  if (facts.error != 0) facts.step = DirectoryLockStep::Lock;
  return facts;
}

DirectoryLockFacts lockTargetDirectory(const std::string& path, UniqueFd& lock, DirectoryLock kind,
                                       const LockWaitNotice& beforeWaiting) {
  UniqueFd directory;
  DirectoryLockFacts facts = openTargetDirectory(path, directory);
  if (facts.failed()) return facts;
  facts = lockOpenedDirectory(path, directory, kind, beforeWaiting);
  if (!facts.failed()) lock = std::move(directory);
  return facts;
}

}  // namespace business
