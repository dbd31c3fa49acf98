#include "tools/provision/store/new_pair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

#include "common/file_io.h"

namespace business {

PairLockFacts lockPairDirectories(const PairPaths& paths, PairLocks* locks,
                                  const LockWaitNotice& beforeWaiting) {
  const auto lock = [&](const std::string& path, UniqueFd* fd) {
    return PairLockFacts{path,
                         lockTargetDirectory(path, fd, DirectoryLock::Exclusive, beforeWaiting)};
  };
  struct stat keyDirectory {};
  struct stat recordsDirectory {};
  const bool found = ::stat(containingDirectory(paths.newKey).c_str(), &keyDirectory) == 0 &&
                     ::stat(containingDirectory(paths.newRecords).c_str(), &recordsDirectory) == 0;
  if (found && keyDirectory.st_dev == recordsDirectory.st_dev &&
      keyDirectory.st_ino == recordsDirectory.st_ino) {
    return lock(paths.newKey, &locks->keyDirectory);
  }
  const bool keyFirst = !found || std::tie(keyDirectory.st_dev, keyDirectory.st_ino) <
                                      std::tie(recordsDirectory.st_dev, recordsDirectory.st_ino);
  const std::string& first = keyFirst ? paths.newKey : paths.newRecords;
  const std::string& second = keyFirst ? paths.newRecords : paths.newKey;
  UniqueFd* const firstLock = keyFirst ? &locks->keyDirectory : &locks->recordsDirectory;
  UniqueFd* const secondLock = keyFirst ? &locks->recordsDirectory : &locks->keyDirectory;
  if (PairLockFacts facts = lock(first, firstLock); facts.failed()) return facts;
  return lock(second, secondLock);
}

PairFacts writeNewPair(const PairPaths& paths, const std::vector<BusinessRecord>& records,
                       const std::string& report) {
  PairFacts facts;
  Bytes image;
  {
    KeyHolder holder;
    facts.key = createKeyFile(paths.newKey, holder);
    if (facts.key.failed()) {
      facts.step = PairStep::CreateKey;
      return facts;
    }
    facts.seal = sealRecordSlots(records, holder.key, image);
  }
  if (facts.seal.failed()) {
    facts.step = PairStep::Seal;
    return facts;
  }
  facts.write = writeStore(paths.newRecords, image);
  if (facts.write.failed()) {
    facts.step = PairStep::Write;
    return facts;
  }
  // What was just written does not read back: the file system failed it.
  facts.readBack = inspectPair(paths.newKey, paths.newRecords);
  if (facts.readBack.failed()) {
    facts.step = PairStep::ReadBack;
  } else if (facts.readBack.result.report != report) {
    facts.step = PairStep::Differs;
  }
  return facts;
}

PairRemoval removeNewPair(const PairPaths& paths, const PairLocks& locks) {
  PairRemoval removal;
  for (const std::string* path : {&paths.newKey, &paths.newRecords}) {
    struct stat status {};
    if (::lstat(path->c_str(), &status) != 0) continue;
    if (::unlink(path->c_str()) == 0) {
      removal.removed.push_back(*path);
    } else if (!removal.left) {
      removal.left = *path;
      removal.leftError = errno;
    }
  }
  removeLeftoverTemporaryFiles(locks.keyDirectory, paths.newKey);
  removeLeftoverTemporaryFiles(locks.ofRecords(), paths.newRecords);
  return removal;
}

}  // namespace business
