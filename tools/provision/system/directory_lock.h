#pragma once

// The lock a run takes on the directory of a file it writes or reads as a store, so that no two
// runs replace files in one directory at once (common/file_io.h says how).

#include <string>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace business {

enum class DirectoryLockStep : std::uint8_t {
  None,     // the lock is held
  Open,     // the directory could not be opened
  Link,     // the directory is a symbolic link, which is not followed
  Examine,  // the directory was opened, but fstat of it failed
  Lock,     // the lock could not be taken
};

struct DirectoryLockFacts {
  DirectoryLockStep step = DirectoryLockStep::None;
  std::string directory;  // the directory of the path
  int error = 0;          // of the call that failed

  bool failed() const { return step != DirectoryLockStep::None; }
};

// lockTargetDirectory takes the lock of the kind |kind| on the directory of |path| into |lock|;
// |beforeWaiting| is called once, with the directory, when another run holds a lock that
// excludes it.
DirectoryLockFacts lockTargetDirectory(const std::string& path, UniqueFd& lock, DirectoryLock kind,
                                       const LockWaitNotice& beforeWaiting);

// The two steps of lockTargetDirectory, for a caller that examines the directories it opened
// before it locks them: openTargetDirectory opens the directory of |path| into |directory|, and
// lockOpenedDirectory locks that |directory|.
DirectoryLockFacts openTargetDirectory(const std::string& path, UniqueFd& directory);
DirectoryLockFacts lockOpenedDirectory(const std::string& path, const UniqueFd& directory,
                                       DirectoryLock kind, const LockWaitNotice& beforeWaiting);

}  // namespace business
