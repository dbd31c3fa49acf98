#include "tools/provision/store/new_pair.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

#include "common/file_io.h"
#include "words/key_ids.h"

namespace business {
namespace {

PairLockFacts examineFailure(const std::string& path) {
  PairLockFacts facts{path, {}};
  facts.lock.directory = containingDirectory(path);
  facts.lock.error = errno;
  facts.lock.step = DirectoryLockStep::Examine;
  return facts;
}

// The temporary files of |target| in |lockedDirectory| that could not be removed, by path.
void removeTemporaryFiles(const UniqueFd& lockedDirectory, const std::string& target,
                          std::vector<LeftPath>& left) {
  const LeftoverRemoval removal = removeLeftoverTemporaryFiles(lockedDirectory, target);
  const std::size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  for (const LeftFile& name : removal.left) left.push_back({directory + name.name, name.error});
}

}  // namespace

PairLockFacts lockPairDirectories(const PairPaths& paths, PairLocks& locks,
                                  const LockWaitNotice& beforeWaiting) {
  UniqueFd keyDirectory;
  UniqueFd recordsDirectory;
  if (DirectoryLockFacts opened = openTargetDirectory(paths.newKey, keyDirectory);
      opened.failed()) {
    return {paths.newKey, opened};
  }
  if (DirectoryLockFacts opened = openTargetDirectory(paths.newRecords, recordsDirectory);
      opened.failed()) {
    return {paths.newRecords, opened};
  }
  struct stat keyStatus {};
  struct stat recordsStatus {};
  if (::fstat(keyDirectory.get(), &keyStatus) != 0) return examineFailure(paths.newKey);
  if (::fstat(recordsDirectory.get(), &recordsStatus) != 0) return examineFailure(paths.newRecords);
  const auto lock = [&](const std::string& path, UniqueFd& directory, UniqueFd& into) {
    PairLockFacts facts{
        path, lockOpenedDirectory(path, directory, DirectoryLock::Exclusive, beforeWaiting)};
    if (!facts.failed()) into = std::move(directory);
    return facts;
  };
  const auto key = std::tie(keyStatus.st_dev, keyStatus.st_ino);
  const auto store = std::tie(recordsStatus.st_dev, recordsStatus.st_ino);
  if (key == store) return lock(paths.newKey, keyDirectory, locks.keyDirectory);
  const bool keyFirst = key < store;
  PairLockFacts first = keyFirst ? lock(paths.newKey, keyDirectory, locks.keyDirectory)
                                 : lock(paths.newRecords, recordsDirectory, locks.recordsDirectory);
  if (first.failed()) return first;
  return keyFirst ? lock(paths.newRecords, recordsDirectory, locks.recordsDirectory)
                  : lock(paths.newKey, keyDirectory, locks.keyDirectory);
}

PairFacts writeNewPair(const PairPaths& paths, const std::vector<BusinessRecord>& records,
                       const std::string& report, const WriteGoesOn& goesOn) {
  PairFacts facts;
  Bytes image;
  {
    KeyHolder holder;
    facts.key = createKeyFile(paths.newKey, holder, goesOn);
    if (facts.key.failed()) {
      facts.step = facts.key.cancelled() ? PairStep::Interrupted : PairStep::CreateKey;
      return facts;
    }
    facts.newKeyId = businessKeyIdOf(holder.key);
    facts.seal = sealRecordSlots(records, holder.key, image);
  }
  if (facts.seal.failed()) {
    facts.step = PairStep::Seal;
    return facts;
  }
  facts.write = writeStore(paths.newRecords, image, goesOn);
  if (facts.write.failed()) {
    facts.step =
        facts.write.step == FileWriteStep::Cancelled ? PairStep::Interrupted : PairStep::Write;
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
    } else {
      removal.left.push_back({*path, errno});
    }
  }
  removeTemporaryFiles(locks.keyDirectory, paths.newKey, removal.left);
  removeTemporaryFiles(locks.ofRecords(), paths.newRecords, removal.left);
  return removal;
}

}  // namespace business
