#include "installer/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "installer/directory_exchange.h"
#include "installer/install_directory.h"
#include "installer/pair_copy.h"

namespace business {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether |path|, followed, is the directory whose status is |status|.
bool isDirectory(const std::string& path, const struct stat& status) {
  struct stat found {};
  return ::stat(path.c_str(), &found) == 0 && sameFile(found, status);
}

// Opens the staged directory into |staged|, its status in |status|, refusing the directories
// that hold the live pair: what the inspector reads, or what holds it.
InstallFacts openStaged(const std::string& path, const InstallSettings& settings, UniqueFd& staged,
                        struct stat& status) {
  if (::stat(path.c_str(), &status) != 0) return stoppedAt(InstallStep::StagedOpen, errno);
  if (!S_ISDIR(status.st_mode)) {
    InstallFacts refused = stoppedAt(InstallStep::StagedType);
    refused.type = static_cast<std::uint32_t>(status.st_mode & S_IFMT);
    return refused;
  }
  if (isDirectory(settings.dataDirectory, status)) return stoppedAt(InstallStep::StagedIsData);
  if (isDirectory(containingDirectory(settings.dataDirectory), status)) {
    return stoppedAt(InstallStep::StagedIsParent);
  }
  staged.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!staged.valid() || ::fstat(staged.get(), &status) != 0) {
    return stoppedAt(InstallStep::StagedOpen, errno);
  }
  return {};
}

// Refuses the install directory and anything in it but its staging directory: its pairs are
// the installer's own, which rollback switches between.
InstallFacts checkStagedPlace(const InstallDirectory& install, int staged,
                              const struct stat& status) {
  if (sameFile(status, install.status)) return stoppedAt(InstallStep::StagedIsInstall);
  struct stat parent {};
  struct stat staging {};
  if (::fstatat(staged, "..", &parent, 0) == 0 && sameFile(parent, install.status) &&
      !(::fstatat(install.directory.get(), kStagingDirectory, &staging, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(staging, status))) {
    return stoppedAt(InstallStep::StagedIsInstall, 0, "pair");
  }
  return {};
}

InstallFacts syncDirectory(const InstallDirectory& install, InstallStep step) {
  if (::fsync(install.directory.get()) != 0) return stoppedAt(step, errno);
  return {};
}

// The pairs that `current` and `previous` name.
struct Links {
  std::string current;
  std::string previous;
};

InstallFacts readLinks(const InstallDirectory& install, Links& links) {
  if (InstallFacts unread = linkTarget(install, kCurrentLink, links.current); unread.failed()) {
    return unread;
  }
  return linkTarget(install, kPreviousLink, links.previous);
}

// Sets in |facts| what is live and kept once a command is done.
void describeLinks(const InstallDirectory& install, InstallFacts& facts) {
  Links links;
  linkTarget(install, kCurrentLink, links.current);
  linkTarget(install, kPreviousLink, links.previous);
  facts.live = describePair(install, links.current);
  facts.previous = describePair(install, links.previous);
}

// Names the checked copy |copyName| after its bytes, |name|; a pair of that name that holds the
// same bytes already (the previous one, installed again) is taken as it is.
InstallFacts nameCopy(const InstallDirectory& install, const PairBytes& bytes,
                      const std::string& copyName, const std::string& name) {
  const int directory = install.directory.get();
  struct stat existing {};
  if (::fstatat(directory, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    removePair(directory, copyName);
    bool same = false;
    if (InstallFacts unread = comparePair(directory, name, bytes, same); unread.failed()) {
      return unread;
    }
    return same ? InstallFacts{} : stoppedAt(InstallStep::NameTaken, 0, name);
  }
  if (::renameat(directory, copyName.c_str(), directory, name.c_str()) != 0) {
    const int error = errno;
    removePair(directory, copyName);
    return stoppedAt(InstallStep::Copy, error, name);
  }
  return syncDirectory(install, InstallStep::CopySync);
}

// Puts `previous` back to |previous| (none when empty) after its switch failed, perhaps only at
// its sync, and removes the new pair, so that a failed install keeps the pair to go back to.
// What fails here leaves it for the next run: `previous` naming the live pair, the new pair a
// leftover.
void restorePrevious(const InstallDirectory& install, const std::string& previous) {
  std::string found;
  const int directory = install.directory.get();
  if (!linkTarget(install, kPreviousLink, found).failed() && found != previous) {
    if (previous.empty()) {
      ::unlinkat(directory, kPreviousLink, 0);
    } else {
      pointLink(install, kPreviousLink, previous, InstallStep::Link);
    }
    ::fsync(directory);
  }
  removeLeftovers(install);
}

// Makes |name| live: `previous` first names the pair that is live, then `current` the new one,
// so that a kill between the two leaves the live pair live and kept.
InstallFacts switchTo(const InstallDirectory& install, const Links& before,
                      const std::string& name) {
  if (!before.current.empty()) {
    if (InstallFacts kept = pointLink(install, kPreviousLink, before.current, InstallStep::Link);
        kept.failed()) {
      restorePrevious(install, before.previous);
      return kept;
    }
  }
  InstallFacts switched = pointLink(install, kCurrentLink, name, InstallStep::Switch);
  // Once `current` names the new pair (a failed sync, SyncAfter), it stays.
  if (switched.step == InstallStep::Switch) restorePrevious(install, before.previous);
  return switched;
}

// Once the switch is durable, |facts| says what is live and kept, and the pair that neither
// link names any longer goes.
InstallFacts finishSwitch(const InstallDirectory& install, InstallFacts facts) {
  describeLinks(install, facts);
  if (const InstallFacts removal = removeLeftovers(install); removal.failed()) {
    facts.step = InstallStep::RemoveAfter;
    facts.error = removal.error;
    facts.entry = removal.entry;
  }
  return facts;
}

// installPair from the point where the install directory is open and locked.
InstallFacts installInto(const InstallDirectory& install, int staged,
                         const InstallSettings& settings) {
  PairBytes bytes;
  if (InstallFacts unread = readStagedPair(staged, bytes); unread.failed()) return unread;
  const std::string name = pairNameOf(bytes);
  Links links;
  if (InstallFacts unread = readLinks(install, links); unread.failed()) return unread;
  // Whether the pair is live already; a live pair that cannot be read stops the install, which
  // would otherwise make `previous` name the live pair and drop the kept one.
  bool live = false;
  if (links.current == name) {
    if (InstallFacts unread = comparePair(install.directory.get(), name, bytes, live);
        unread.failed()) {
      return unread;
    }
  }
  if (live) {
    InstallFacts already;
    already.outcome = InstallOutcome::AlreadyLive;
    describeLinks(install, already);
    return already;
  }
  std::string copyName;
  PairFacts incoming;
  InstallFacts copied = writeCopy(install, bytes, copyName, incoming);
  if (!copied.failed()) copied = nameCopy(install, bytes, copyName, name);
  copied.incoming = incoming;
  if (copied.failed()) return copied;
  if (!settings.goesOn()) {
    // A pair that neither link names goes, as after any install.
    removeLeftovers(install);
    return stoppedAt(InstallStep::Cancelled);
  }
  InstallFacts switched = switchTo(install, links, name);
  switched.incoming = incoming;
  if (switched.step == InstallStep::SyncAfter) describeLinks(install, switched);
  if (switched.failed()) return switched;
  return finishSwitch(install, switched);
}

// rollBack from the point where the install directory is open and locked.
InstallFacts rollBackIn(const InstallDirectory& install, const InstallSettings& settings) {
  Links links;
  if (InstallFacts stop = removeLeftovers(install); stop.failed()) return stop;
  if (InstallFacts unread = readLinks(install, links); unread.failed()) return unread;
  if (links.previous.empty() || links.current.empty() || links.previous == links.current) {
    InstallFacts none = stoppedAt(InstallStep::NoPrevious);
    describeLinks(install, none);
    return none;
  }
  if (!settings.goesOn()) return stoppedAt(InstallStep::Cancelled);
  const int directory = install.directory.get();
  if (!exchangeEntries(directory, kCurrentLink, directory, kPreviousLink)) {
    return stoppedAt(InstallStep::Switch, errno, kCurrentLink);
  }
  if (InstallFacts unsynced = syncDirectory(install, InstallStep::SyncAfter); unsynced.failed()) {
    describeLinks(install, unsynced);
    return unsynced;
  }
  return finishSwitch(install, {});
}

}  // namespace

InstallFacts installPair(const std::string& stagedDirectory, const InstallSettings& settings) {
  UniqueFd staged;
  struct stat stagedStatus {};
  if (InstallFacts refused = checkUser(settings); refused.failed()) return refused;
  if (InstallFacts refused = openStaged(stagedDirectory, settings, staged, stagedStatus);
      refused.failed()) {
    return refused;
  }
  InstallDirectory install;
  if (InstallFacts refused = openInstallDirectory(settings, LockUse::Change, install);
      refused.failed()) {
    return refused;
  }
  if (InstallFacts refused = checkStagedPlace(install, staged.get(), stagedStatus);
      refused.failed()) {
    return refused;
  }
  if (InstallFacts left = removeLeftovers(install); left.failed()) return left;
  return installInto(install, staged.get(), settings);
}

InstallFacts rollBack(const InstallSettings& settings) {
  InstallDirectory install;
  InstallFacts facts = openInstallDirectory(settings, LockUse::Change, install);
  if (!facts.failed()) facts = rollBackIn(install, settings);
  facts.outcome = InstallOutcome::RolledBack;
  return facts;
}

InstallFacts readStatus(const InstallSettings& settings) {
  InstallDirectory install;
  if (InstallFacts refused = openInstallDirectory(settings, LockUse::Read, install);
      refused.failed()) {
    return refused;
  }
  Links links;
  InstallFacts facts = readLinks(install, links);
  if (facts.failed()) return facts;
  facts.live = describePair(install, links.current);
  facts.previous = describePair(install, links.previous);
  return facts;
}

}  // namespace business
