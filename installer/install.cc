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

// Opens the staged directory, refusing the directories that hold the live pair: what the
// inspector reads, or what holds it.
bool openStaged(const std::string& path, const InstallSettings& settings, UniqueFd* staged,
                struct stat* status, InstallFacts* facts) {
  if (::stat(path.c_str(), status) != 0) return stopInstall(facts, InstallStep::StagedOpen, errno);
  if (!S_ISDIR(status->st_mode)) {
    facts->type = static_cast<std::uint32_t>(status->st_mode & S_IFMT);
    return stopInstall(facts, InstallStep::StagedType);
  }
  if (isDirectory(settings.dataDirectory, *status)) {
    return stopInstall(facts, InstallStep::StagedIsData);
  }
  if (isDirectory(containingDirectory(settings.dataDirectory), *status)) {
    return stopInstall(facts, InstallStep::StagedIsParent);
  }
  staged->reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!staged->valid() || ::fstat(staged->get(), status) != 0) {
    return stopInstall(facts, InstallStep::StagedOpen, errno);
  }
  return true;
}

// Refuses the install directory and anything in it but its staging directory: its pairs are
// the installer's own, which rollback switches between.
bool checkStagedPlace(const InstallDirectory& install, int staged, const struct stat& status,
                      InstallFacts* facts) {
  if (sameFile(status, install.status)) return stopInstall(facts, InstallStep::StagedIsInstall);
  struct stat parent {};
  struct stat staging {};
  if (::fstatat(staged, "..", &parent, 0) == 0 && sameFile(parent, install.status) &&
      !(::fstatat(install.directory.get(), kStagingDirectory, &staging, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(staging, status))) {
    return stopInstall(facts, InstallStep::StagedIsInstall, 0, "pair");
  }
  return true;
}

bool syncDirectory(const InstallDirectory& install, InstallStep step, InstallFacts* facts) {
  return ::fsync(install.directory.get()) == 0 || stopInstall(facts, step, errno);
}

// Fills the facts of what is live and kept once a command is done.
void describeLinks(const InstallDirectory& install, InstallFacts* facts) {
  InstallFacts ignored;
  std::string current;
  std::string previous;
  linkTarget(install, kCurrentLink, &current, &ignored);
  linkTarget(install, kPreviousLink, &previous, &ignored);
  describePair(install, current, &facts->live);
  describePair(install, previous, &facts->previous);
}

// Names the checked copy |copyName| after its bytes, |name|; a pair of that name that holds the
// same bytes already (the previous one, installed again) is taken as it is.
bool nameCopy(const InstallDirectory& install, const PairBytes& bytes, const std::string& copyName,
              const std::string& name, InstallFacts* facts) {
  const int directory = install.directory.get();
  struct stat existing {};
  if (::fstatat(directory, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    removePair(directory, copyName);
    bool same = false;
    return comparePair(directory, name, bytes, &same, facts) &&
           (same || stopInstall(facts, InstallStep::NameTaken, 0, name));
  }
  if (::renameat(directory, copyName.c_str(), directory, name.c_str()) != 0) {
    const int error = errno;
    removePair(directory, copyName);
    return stopInstall(facts, InstallStep::Copy, error, name);
  }
  return syncDirectory(install, InstallStep::CopySync, facts);
}

// Puts `previous` back to |previous| (none when empty) after its switch failed, perhaps only at
// its sync, and removes the new pair, so that a failed install keeps the pair to go back to.
// What fails here leaves it for the next run: `previous` naming the live pair, the new pair a
// leftover.
void restorePrevious(const InstallDirectory& install, const std::string& previous) {
  InstallFacts ignored;
  std::string found;
  const int directory = install.directory.get();
  if (linkTarget(install, kPreviousLink, &found, &ignored) && found != previous) {
    if (previous.empty()) {
      ::unlinkat(directory, kPreviousLink, 0);
    } else {
      pointLink(install, kPreviousLink, previous, InstallStep::Link, &ignored);
    }
    ::fsync(directory);
  }
  removeLeftovers(install, &ignored);
}

// Makes |name| live: `previous` first names the pair that is live, then `current` the new one,
// so that a kill between the two leaves the live pair live and kept.
bool switchTo(const InstallDirectory& install, const std::string& current,
              const std::string& previous, const std::string& name, InstallFacts* facts) {
  if (!current.empty() && !pointLink(install, kPreviousLink, current, InstallStep::Link, facts)) {
    restorePrevious(install, previous);
    return false;
  }
  if (!pointLink(install, kCurrentLink, name, InstallStep::Switch, facts)) {
    // Once `current` names the new pair (a failed sync, SyncAfter), it stays.
    if (facts->step == InstallStep::Switch) restorePrevious(install, previous);
    return false;
  }
  return true;
}

// Once the switch is durable: the pair that neither link names any longer goes.
bool finishSwitch(const InstallDirectory& install, InstallFacts* facts) {
  describeLinks(install, facts);
  InstallFacts removal;
  return removeLeftovers(install, &removal) ||
         stopInstall(facts, InstallStep::RemoveAfter, removal.error, removal.entry);
}

}  // namespace

bool installPair(const std::string& stagedDirectory, const InstallSettings& settings,
                 InstallFacts* facts) {
  *facts = {};
  UniqueFd staged;
  struct stat stagedStatus {};
  if (!checkUser(settings, facts) ||
      !openStaged(stagedDirectory, settings, &staged, &stagedStatus, facts)) {
    return false;
  }
  InstallDirectory install;
  if (!openInstallDirectory(settings, LockUse::Change, &install, facts) ||
      !checkStagedPlace(install, staged.get(), stagedStatus, facts) ||
      !removeLeftovers(install, facts)) {
    return false;
  }
  PairBytes bytes;
  if (!readStagedPair(staged.get(), &bytes, facts)) return false;
  const std::string name = pairNameOf(bytes);
  std::string current;
  std::string previous;
  if (!linkTarget(install, kCurrentLink, &current, facts) ||
      !linkTarget(install, kPreviousLink, &previous, facts)) {
    return false;
  }
  // Whether the pair is live already; a live pair that cannot be read stops the install, which
  // would otherwise make `previous` name the live pair and drop the kept one.
  bool live = false;
  if (current == name && !comparePair(install.directory.get(), name, bytes, &live, facts)) {
    return false;
  }
  if (live) {
    facts->outcome = InstallOutcome::AlreadyLive;
    describeLinks(install, facts);
    return true;
  }
  std::string copyName;
  if (!writeCopy(install, bytes, &copyName, &facts->incoming, facts) ||
      !nameCopy(install, bytes, copyName, name, facts)) {
    return false;
  }
  if (!settings.goesOn()) {
    // A pair that neither link names goes, as after any install.
    removeLeftovers(install, facts);
    return stopInstall(facts, InstallStep::Cancelled);
  }
  if (!switchTo(install, current, previous, name, facts)) {
    if (facts->step == InstallStep::SyncAfter) describeLinks(install, facts);
    return false;
  }
  return finishSwitch(install, facts);
}

bool rollBack(const InstallSettings& settings, InstallFacts* facts) {
  *facts = {};
  facts->outcome = InstallOutcome::RolledBack;
  InstallDirectory install;
  std::string current;
  std::string previous;
  if (!openInstallDirectory(settings, LockUse::Change, &install, facts) ||
      !removeLeftovers(install, facts) || !linkTarget(install, kCurrentLink, &current, facts) ||
      !linkTarget(install, kPreviousLink, &previous, facts)) {
    return false;
  }
  if (previous.empty() || current.empty() || previous == current) {
    describeLinks(install, facts);
    return stopInstall(facts, InstallStep::NoPrevious);
  }
  if (!settings.goesOn()) return stopInstall(facts, InstallStep::Cancelled);
  const int directory = install.directory.get();
  if (!exchangeEntries(directory, kCurrentLink, directory, kPreviousLink)) {
    return stopInstall(facts, InstallStep::Switch, errno, kCurrentLink);
  }
  if (!syncDirectory(install, InstallStep::SyncAfter, facts)) {
    describeLinks(install, facts);
    return false;
  }
  return finishSwitch(install, facts);
}

bool readStatus(const InstallSettings& settings, InstallFacts* facts) {
  *facts = {};
  InstallDirectory install;
  if (!openInstallDirectory(settings, LockUse::Read, &install, facts)) return false;
  std::string current;
  std::string previous;
  if (!linkTarget(install, kCurrentLink, &current, facts) ||
      !linkTarget(install, kPreviousLink, &previous, facts)) {
    return false;
  }
  describePair(install, current, &facts->live);
  describePair(install, previous, &facts->previous);
  return true;
}

}  // namespace business
