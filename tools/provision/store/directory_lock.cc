#include "tools/provision/store/directory_lock.h"

#include <sys/stat.h>

#include <cerrno>

namespace business {

DirectoryLockFacts lockTargetDirectory(const std::string& path, UniqueFd* lock, DirectoryLock kind,
                                       const LockWaitNotice& beforeWaiting) {
  DirectoryLockFacts facts;
  facts.directory = containingDirectory(path);
  facts.error = lockContainingDirectory(path, lock, kind, beforeWaiting);
  // The directory is opened without following a symbolic link; with O_DIRECTORY the system
  // refuses a link with ENOTDIR, which would name a directory "not a directory".
  struct stat status {};
  facts.isLink = (facts.error == ENOTDIR || facts.error == ELOOP) &&
                 ::lstat(facts.directory.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  return facts;
}

}  // namespace business
