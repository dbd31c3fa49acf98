#pragma once

// The install directory's entries: opened as its owner, locked, cleared of what killed runs
// left, its two links read and switched, and the pairs that neither names removed. Each step
// returns the facts of the command at that step; None when it went through.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/unique_fd.h"
#include "installer/install.h"

namespace business {

inline constexpr char kCurrentLink[] = "current";
inline constexpr char kPreviousLink[] = "previous";
inline constexpr char kLockFile[] = "lock";
// The one directory inside the install directory that may be staged from.
inline constexpr char kStagingDirectory[] = "staging";
inline constexpr std::string_view kPairPrefix = "pair-";
inline constexpr std::string_view kCopyPrefix = "new-";
// A link is made under its name and this ending, then renamed over its name.
inline constexpr std::string_view kNewLinkEnding = ".new";

struct InstallDirectory {
  UniqueFd directory;
  struct stat status {};
  UniqueFd lock;
};

// stoppedAt is the facts of a command that stopped at |step|, with the errno of the call that
// failed there (0 for none) and the entry it is about.
InstallFacts stoppedAt(InstallStep step, int error = 0, std::string entry = {});

// inDirectory is the path of |name| in |directory|, which may end with its "/".
std::string inDirectory(const std::string& directory, const std::string& name);

// checkUser refuses, as WrongUser, an install directory that another user owns; one that cannot
// be looked up is left to the open, which says why.
InstallFacts checkUser(const InstallSettings& settings);

// openInstallDirectory opens the install directory of |settings| into |install|, refuses it
// unless the installer's user owns it, and takes its lock: exclusive, or shared for a command
// that only reads, which takes none when there is no lock file yet.
enum class LockUse : unsigned char { Change, Read };
InstallFacts openInstallDirectory(const InstallSettings& settings, LockUse use,
                                  InstallDirectory& install);

// removeLeftovers removes what killed runs left: copies, links under their new names, and pairs
// that neither link names. Call it holding the exclusive lock. A failure is Leftover, or
// ReadLink when a link cannot be read.
InstallFacts removeLeftovers(const InstallDirectory& install);

// linkTarget sets |target| to the pair that the link |name| names: "" when there is no link
// (ENOENT). ReadLink when it cannot be read or names no pair of the install directory.
InstallFacts linkTarget(const InstallDirectory& install, const char* name, std::string& target);

// pointLink makes the link |name| name the pair |target|: a new link under the new name, renamed
// over |name| in one step, then synced. A failure stops the command at |step|; a sync that fails
// after a Switch, at SyncAfter.
InstallFacts pointLink(const InstallDirectory& install, const char* name, const std::string& target,
                       InstallStep step);

// removePair removes the pair or copy |name| of |directory| and what it holds; a failure is
// Leftover, about |name|.
InstallFacts removePair(int directory, const std::string& name);

// describePair is what the pair |name| holds, loaded as the inspector reads it; a pair with no
// name when |name| is empty.
PairFacts describePair(const InstallDirectory& install, const std::string& name);

}  // namespace business
