#include "installer/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "installer/directory_exchange.h"
#include "installer/file_labels.h"
#include "installer/staged_directory.h"

namespace business {
namespace {

constexpr mode_t kDirectoryMode = 0700;
constexpr mode_t kFileMode = 0600;

// The data directory, as its parent holds it: opened and locked, so that installs follow one
// another, and its entry looked at.
struct DataDirectory {
  UniqueFd parent;
  struct stat parentStatus {};
  std::string name;
  bool exists = false;
  struct stat status {};
};

bool lockDataDirectory(const InstallSettings& settings, DataDirectory* data, InstallFacts* facts) {
  data->name = splitPath(settings.dataDirectory).name;
  if (const int error = lockContainingDirectory(settings.dataDirectory, &data->parent,
                                                DirectoryLock::Exclusive, settings.beforeWaiting);
      error != 0) {
    return stopInstall(facts, InstallStep::DataParent, error);
  }
  if (::fstat(data->parent.get(), &data->parentStatus) != 0) {
    return stopInstall(facts, InstallStep::DataParent, errno);
  }
  if (::fstatat(data->parent.get(), data->name.c_str(), &data->status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return stopInstall(facts, InstallStep::DataParent, errno);
    data->exists = false;
    return true;
  }
  if (!S_ISDIR(data->status.st_mode)) {
    facts->type = static_cast<std::uint32_t>(data->status.st_mode & S_IFMT);
    return stopInstall(facts, InstallStep::DataType, 0);
  }
  data->exists = true;
  return true;
}

// Gives the staged directory and its two files the owner, group and modes of a data directory,
// (the owner and group in |facts|), and syncs them, the directory last: what the exchange then
// moves is durable in full. Each file is checked again through the descriptor that changes it,
// before either is changed: the one checked, still with no other name.
bool prepareStagedFiles(const StagedDirectory& staged, const TrustedUsers& trusted,
                        const std::string& stagedPath, InstallFacts* facts) {
  const auto& names = kPairFileNames;
  std::array<UniqueFd, kPairFileNames.size()> files;
  for (std::size_t i = 0; i < names.size(); ++i) {
    files[i].reset(
        ::openat(staged.directory.get(), names[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!files[i].valid() || ::fstat(files[i].get(), &status) != 0) {
      return stopInstall(facts, InstallStep::SetOwnership, errno, names[i]);
    }
    if (!sameFile(status, staged.files[i])) {
      return stopInstall(facts, InstallStep::Replaced, 0, names[i]);
    }
    if (!checkStagedFile(status, names[i], trusted, facts)) return false;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (::fchown(files[i].get(), facts->owner, facts->group) != 0 ||
        ::fchmod(files[i].get(), kFileMode) != 0) {
      return stopInstall(facts, InstallStep::SetOwnership, errno, names[i]);
    }
  }
  if (::fchown(staged.directory.get(), facts->owner, facts->group) != 0 ||
      ::fchmod(staged.directory.get(), kDirectoryMode) != 0) {
    return stopInstall(facts, InstallStep::SetOwnership, errno);
  }
  if (!restoreFileLabels(stagedPath)) return stopInstall(facts, InstallStep::Label, errno);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (::fsync(files[i].get()) != 0) return stopInstall(facts, InstallStep::Sync, errno, names[i]);
  }
  if (::fsync(staged.directory.get()) != 0) return stopInstall(facts, InstallStep::Sync, errno);
  return true;
}

// Moves the staged directory into the data directory's place: an exchange with the data
// directory, or a rename when there is none yet.
bool putInPlace(const StagedDirectory& staged, const DataDirectory& data, InstallFacts* facts) {
  // Under the lock no other install moves it; this catches anything else that did since it
  // was checked.
  struct stat now {};
  if (::fstatat(staged.parent.get(), staged.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(now, staged.status)) {
    return stopInstall(facts, InstallStep::Replaced, 0);
  }
  const bool moved =
      data.exists ? exchangeEntries(staged.parent.get(), staged.name, data.parent.get(), data.name)
                  : ::renameat(staged.parent.get(), staged.name.c_str(), data.parent.get(),
                               data.name.c_str()) == 0;
  if (!moved) return stopInstall(facts, InstallStep::Exchange, errno);
  return true;
}

// Makes the moved entries durable: the data directory's parent and, when it is another
// directory, the staged directory's.
bool syncParents(const StagedDirectory& staged, const DataDirectory& data, InstallFacts* facts) {
  if (::fsync(data.parent.get()) != 0) return stopInstall(facts, InstallStep::SyncParent, errno);
  struct stat stagedParent {};
  if (::fstat(staged.parent.get(), &stagedParent) != 0) {
    return stopInstall(facts, InstallStep::SyncParent, errno);
  }
  if (!sameFile(stagedParent, data.parentStatus) && ::fsync(staged.parent.get()) != 0) {
    return stopInstall(facts, InstallStep::SyncParent, errno);
  }
  return true;
}

}  // namespace

PathParts splitPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  PathParts parts;
  parts.name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  parts.parent = containingDirectory(trimmed);
  if (parts.name == "." || parts.name == ".." || parts.name == "/") parts.name.clear();
  return parts;
}

bool installPair(const std::string& stagedDirectory, const InstallSettings& settings,
                 InstallFacts* facts) {
  *facts = {};
  const PathParts stagedParts = splitPath(stagedDirectory);
  if (stagedParts.name.empty()) return stopInstall(facts, InstallStep::StagedPath, 0);

  // Taken before anything is looked at, so that an install waiting for another checks what
  // that one left.
  DataDirectory data;
  if (!lockDataDirectory(settings, &data, facts)) return false;
  facts->firstInstall = !data.exists;
  facts->installer = ::geteuid();
  facts->owner = data.exists ? data.status.st_uid : settings.firstOwner;
  facts->group = data.exists ? data.status.st_gid : settings.firstGroup;
  const TrustedUsers trusted{facts->installer, facts->owner, facts->group};
  if (!checkDataParent(data.parentStatus, trusted, facts)) return false;

  StagedDirectory staged;
  if (!openStagedDirectory(stagedParts, &staged, facts)) return false;
  if (data.exists && sameFile(staged.status, data.status)) {
    return stopInstall(facts, InstallStep::StagedIsData, 0);
  }
  if (data.exists && liesInside(staged.directory.get(), data.status)) {
    return stopInstall(facts, InstallStep::StagedInsideData, 0);
  }
  if (staged.status.st_dev != data.parentStatus.st_dev) {
    return stopInstall(facts, InstallStep::OtherFileSystem, 0);
  }
  if (!checkStagedAccess(staged, data.parentStatus, trusted, facts) ||
      !checkStagedEntries(&staged, trusted, facts) ||
      !checkStagedPair(staged.directory.get(), facts)) {
    return false;
  }
  return prepareStagedFiles(staged, trusted, stagedDirectory, facts) &&
         putInPlace(staged, data, facts) && syncParents(staged, data, facts);
}

}  // namespace business
