#include "installer/staged_directory.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "keystore/business_key_id.h"

namespace business {
namespace {

constexpr mode_t kGroupOrOtherWrite = S_IWGRP | S_IWOTH;

bool isPairFile(const char* name) {
  return std::any_of(kPairFileNames.begin(), kPairFileNames.end(),
                     [name](const char* file) { return std::strcmp(name, file) == 0; });
}

bool trustedOwner(uid_t owner, const TrustedUsers& trusted) {
  return owner == trusted.installer || owner == trusted.dataOwner;
}

// Stops an install at |step| for who could change the file or directory whose status is
// |status|.
bool stopForAccess(InstallFacts* facts, InstallStep step, const struct stat& status,
                   WriteAccess access = WriteAccess::Trusted, std::string entry = {}) {
  facts->found = {status.st_uid, status.st_gid, static_cast<std::uint32_t>(status.st_mode & 07777),
                  static_cast<std::uint64_t>(status.st_nlink)};
  facts->access = access;
  return stopInstall(facts, step, 0, std::move(entry));
}

// Who besides root and the installer could write a parent of a staged directory, |staged|, that
// is not the data directory's. The owner of a directory can always give itself the write bit.
WriteAccess stagedParentAccess(const struct stat& parent, const struct stat& staged,
                               const TrustedUsers& trusted) {
  if (parent.st_uid != 0 && parent.st_uid != trusted.installer) return WriteAccess::Owner;
  const bool others = (parent.st_mode & S_IWOTH) != 0;
  if (!others && (parent.st_mode & S_IWGRP) == 0) return WriteAccess::Trusted;
  // With the sticky bit, only the owner of an entry or of the directory may rename or remove
  // the entry; without it, anyone who can write the directory may put another in its place.
  if ((parent.st_mode & S_ISVTX) != 0) {
    return staged.st_uid == trusted.installer ? WriteAccess::Trusted : WriteAccess::Sticky;
  }
  return others ? WriteAccess::Others : WriteAccess::Group;
}

}  // namespace

bool stopInstall(InstallFacts* facts, InstallStep step, int error, std::string entry) {
  facts->step = step;
  facts->error = error;
  facts->entry = std::move(entry);
  return false;
}

bool openStagedDirectory(const PathParts& parts, StagedDirectory* staged, InstallFacts* facts) {
  if (parts.name.empty()) return stopInstall(facts, InstallStep::StagedPath);
  staged->parent.reset(::open(parts.parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!staged->parent.valid() || ::fstat(staged->parent.get(), &staged->parentStatus) != 0) {
    return stopInstall(facts, InstallStep::StagedOpen, errno);
  }
  staged->name = parts.name;
  // Looked at first without following anything, so that a link is named as a link and a file
  // as what it is, rather than by the errno an open of it as a directory gives.
  struct stat entry {};
  if (::fstatat(staged->parent.get(), parts.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return stopInstall(facts, InstallStep::StagedOpen, errno);
  }
  if (!S_ISDIR(entry.st_mode)) {
    facts->type = static_cast<std::uint32_t>(entry.st_mode & S_IFMT);
    return stopInstall(facts, InstallStep::StagedType);
  }
  staged->directory.reset(::openat(staged->parent.get(), parts.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staged->directory.valid() || ::fstat(staged->directory.get(), &staged->status) != 0) {
    return stopInstall(facts, InstallStep::StagedOpen, errno);
  }
  return true;
}

bool liesInside(int directory, const struct stat& ancestor) {
  UniqueFd current(::openat(directory, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  struct stat previous {};
  if (::fstat(directory, &previous) != 0) return false;
  while (current.valid() && ::fstat(current.get(), &status) == 0) {
    // The root is its own parent.
    if (status.st_dev == previous.st_dev && status.st_ino == previous.st_ino) return false;
    if (status.st_dev == ancestor.st_dev && status.st_ino == ancestor.st_ino) return true;
    previous = status;
    current.reset(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return false;
}

bool checkDataParent(const struct stat& parent, const TrustedUsers& trusted, InstallFacts* facts) {
  WriteAccess access = WriteAccess::Trusted;
  if (parent.st_uid != 0 && !trustedOwner(parent.st_uid, trusted)) {
    access = WriteAccess::Owner;
  } else if ((parent.st_mode & S_IWOTH) != 0) {
    access = WriteAccess::Others;
  } else if ((parent.st_mode & S_IWGRP) != 0 && parent.st_gid != trusted.dataGroup) {
    access = WriteAccess::Group;
  }
  return access == WriteAccess::Trusted ||
         stopForAccess(facts, InstallStep::DataParentAccess, parent, access);
}

bool checkStagedAccess(const StagedDirectory& staged, const struct stat& dataParent,
                       const TrustedUsers& trusted, InstallFacts* facts) {
  if (!trustedOwner(staged.status.st_uid, trusted)) {
    return stopForAccess(facts, InstallStep::StagedOwner, staged.status);
  }
  if ((staged.status.st_mode & kGroupOrOtherWrite) != 0) {
    return stopForAccess(facts, InstallStep::StagedWritable, staged.status);
  }
  if (sameFile(staged.parentStatus, dataParent)) return true;
  const WriteAccess access = stagedParentAccess(staged.parentStatus, staged.status, trusted);
  return access == WriteAccess::Trusted ||
         stopForAccess(facts, InstallStep::StagedParent, staged.parentStatus, access);
}

bool checkStagedFile(const struct stat& status, const char* name, const TrustedUsers& trusted,
                     InstallFacts* facts) {
  if (!trustedOwner(status.st_uid, trusted)) {
    return stopForAccess(facts, InstallStep::FileOwner, status, WriteAccess::Trusted, name);
  }
  if ((status.st_mode & kGroupOrOtherWrite) != 0) {
    return stopForAccess(facts, InstallStep::FileWritable, status, WriteAccess::Trusted, name);
  }
  // A directory's links are its entries; what it is instead of a file the loaders say.
  if (S_ISREG(status.st_mode) && status.st_nlink > 1) {
    return stopForAccess(facts, InstallStep::FileLinks, status, WriteAccess::Trusted, name);
  }
  return true;
}

bool checkStagedEntries(StagedDirectory* staged, const TrustedUsers& trusted, InstallFacts* facts) {
  const int directory = staged->directory.get();
  // The listing takes a descriptor of its own, which closedir closes.
  UniqueFd listingFd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* listing = listingFd.valid() ? ::fdopendir(listingFd.get()) : nullptr;
  if (listing == nullptr) return stopInstall(facts, InstallStep::Listing, errno);
  listingFd.release();
  std::string stray;
  int listingError = 0;
  for (;;) {
    errno = 0;  // readdir sets it only on failure
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      listingError = errno;
      break;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || isPairFile(name)) continue;
    // The first in name order, so that the same directory is always refused the same way.
    if (stray.empty() || stray > name) stray = name;
  }
  ::closedir(listing);
  if (listingError != 0) return stopInstall(facts, InstallStep::Listing, listingError);
  if (!stray.empty()) return stopInstall(facts, InstallStep::StrayEntry, 0, stray);

  for (std::size_t i = 0; i < kPairFileNames.size(); ++i) {
    const char* name = kPairFileNames[i];
    struct stat& status = staged->files[i];
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // Any other failure is left to the loaders, which say it in the operator tool's words.
      if (errno == ENOENT) return stopInstall(facts, InstallStep::FileMissing, ENOENT, name);
      continue;
    }
    if (S_ISLNK(status.st_mode)) return stopInstall(facts, InstallStep::FileLink, ELOOP, name);
    if (!checkStagedFile(status, name, trusted, facts)) return false;
  }
  return true;
}

bool checkStagedPair(int directory, InstallFacts* facts) {
  BusinessKey key{};
  if (!loadBusinessKeyAt(directory, kBusinessKeyFileName, &key, nullptr, &facts->keyFacts)) {
    return stopInstall(facts, InstallStep::KeyRefused, 0, kBusinessKeyFileName);
  }
  facts->keyId = businessKeyIdOf(key);
  const bool loaded = loadBusinessRecordsAt(directory, kRecordFileName, key, &facts->records,
                                            nullptr, &facts->recordFacts);
  wipeBusinessKey(&key);
  if (!loaded) return stopInstall(facts, InstallStep::StoreRefused, 0, kRecordFileName);
  facts->activeRecords = static_cast<std::size_t>(
      std::count_if(facts->records.begin(), facts->records.end(),
                    [](const BusinessRecord& record) { return record.active; }));
  return true;
}

}  // namespace business
