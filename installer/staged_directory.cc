#include "installer/staged_directory.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "keystore/business_key_id.h"

namespace business {
namespace {

bool isPairFile(const char* name) {
  return std::any_of(kPairFileNames.begin(), kPairFileNames.end(),
                     [name](const char* file) { return std::strcmp(name, file) == 0; });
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
  if (!staged->parent.valid()) return stopInstall(facts, InstallStep::StagedOpen, errno);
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

bool checkStagedEntries(int directory, InstallFacts* facts) {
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

  for (const char* name : kPairFileNames) {
    struct stat status {};
    if (::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // Any other failure is left to the loaders, which say it in the operator tool's words.
      if (errno == ENOENT) return stopInstall(facts, InstallStep::FileMissing, ENOENT, name);
      continue;
    }
    if (S_ISLNK(status.st_mode)) return stopInstall(facts, InstallStep::FileLink, ELOOP, name);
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
