#include "tools/provision/rekey_command.h"

#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

#include "common/file_io.h"
#include "inspect/inspection.h"
#include "keystore/business_key.h"
#include "records/record_sealing.h"
#include "tools/provision/deferred_signals.h"
#include "tools/provision/file_messages.h"
#include "tools/provision/identity_commands.h"
#include "tools/provision/seal_pipeline.h"

namespace business {
namespace {

struct RekeyPaths {
  const std::string& oldKey;
  const std::string& newKey;
  const std::string& records;
  const std::string& newRecords;
};

// A file the run writes, with the operand that names it.
struct NewFile {
  const char* operand;
  const std::string& path;
};

bool fail(OperatorError* error, int status, std::string message) {
  *error = {status, std::move(message)};
  return false;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether |path|, or the symbolic link |path| names, is the file |found|.
bool names(const std::string& path, const struct stat& found) {
  struct stat status {};
  return (::stat(path.c_str(), &status) == 0 && sameFile(status, found)) ||
         (::lstat(path.c_str(), &status) == 0 && sameFile(status, found));
}

// Whether |a| and |b| name one place: the same last component in the same directory, whether a
// file is there or not.
bool samePlace(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto lastComponent = [](const std::string& path) {
    return path.substr(path.rfind('/') + 1);
  };
  struct stat first {};
  struct stat second {};
  return lastComponent(a) == lastComponent(b) &&
         ::stat(containingDirectory(a).c_str(), &first) == 0 &&
         ::stat(containingDirectory(b).c_str(), &second) == 0 && sameFile(first, second);
}

// What the file found at a new path is, for the line that refuses it.
std::string whatIsThere(const std::string& path, const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return " (" + fileTypeName(status.st_mode & S_IFMT) + ")";
  const std::string content = describeFileContent(path);
  return content.empty() ? std::string() : " (" + content + ")";
}

// A new path must name no file yet: neither an input, under any name, nor anything else.
bool checkNewFile(const NewFile& file, const RekeyPaths& paths, OperatorError* error) {
  struct stat status {};
  if (::lstat(file.path.c_str(), &status) != 0) {
    if (errno == ENOENT) return true;
    return fail(error, EX_CANTCREAT,
                shownPath(file.path) + ": cannot be examined: " + systemErrorText(errno));
  }
  // A symbolic link at the new path is an input too when it leads to one.
  struct stat followed {};
  const bool leads = ::stat(file.path.c_str(), &followed) == 0;
  const auto isInput = [&](const std::string& input) {
    return names(input, status) || (leads && names(input, followed));
  };
  const std::string newPath = std::string("give ") + file.operand + " a new path";
  if (isInput(paths.oldKey)) {
    return fail(error, EX_CANTCREAT,
                shownPath(file.path) + ": is the business key file " + shownPath(paths.oldKey) +
                    "; rekey never writes over an input: " + newPath);
  }
  if (isInput(paths.records)) {
    return fail(error, EX_CANTCREAT,
                shownPath(file.path) + ": is the record store " + shownPath(paths.records) +
                    "; rekey never writes over an input: " + newPath);
  }
  return fail(error, EX_CANTCREAT,
              shownPath(file.path) + ": already exists" + whatIsThere(file.path, status) +
                  "; rekey writes " + file.operand +
                  " as a new file and replaces nothing: move it away or " + newPath);
}

bool checkNewFiles(const RekeyPaths& paths, OperatorError* error) {
  if (samePlace(paths.newKey, paths.newRecords)) {
    return fail(error, EX_CANTCREAT,
                shownPath(paths.newRecords) + ": is NEWKEY too (" + shownPath(paths.newKey) +
                    "); rekey writes two files: give NEWKEY and NEWRECORDS different paths");
  }
  return checkNewFile({"NEWKEY", paths.newKey}, paths, error) &&
         checkNewFile({"NEWRECORDS", paths.newRecords}, paths, error);
}

// The locks on the directories of NEWKEY and NEWRECORDS: one lock when they share a directory,
// since a second descriptor of the same directory would wait for the first one's lock.
struct DirectoryLocks {
  UniqueFd keyDirectory;
  UniqueFd recordsDirectory;  // not valid when NEWRECORDS lies beside NEWKEY
  const UniqueFd& ofRecords() const {
    return recordsDirectory.valid() ? recordsDirectory : keyDirectory;
  }
};

// Two directories are locked in the order of their device and inode, so that two runs that
// write into the same two directories never wait for each other.
bool lockNewDirectories(const RekeyPaths& paths, DirectoryLocks* locks, OperatorError* error) {
  struct stat keyDirectory {};
  struct stat recordsDirectory {};
  const bool found = ::stat(containingDirectory(paths.newKey).c_str(), &keyDirectory) == 0 &&
                     ::stat(containingDirectory(paths.newRecords).c_str(), &recordsDirectory) == 0;
  if (found && sameFile(keyDirectory, recordsDirectory)) {
    return lockTargetDirectory(paths.newKey, &locks->keyDirectory, error);
  }
  const bool keyFirst = !found || std::tie(keyDirectory.st_dev, keyDirectory.st_ino) <
                                      std::tie(recordsDirectory.st_dev, recordsDirectory.st_ino);
  if (keyFirst) {
    return lockTargetDirectory(paths.newKey, &locks->keyDirectory, error) &&
           lockTargetDirectory(paths.newRecords, &locks->recordsDirectory, error);
  }
  return lockTargetDirectory(paths.newRecords, &locks->recordsDirectory, error) &&
         lockTargetDirectory(paths.newKey, &locks->keyDirectory, error);
}

// Inspects the pair as the inspector would; a refusal in the words of show and inspect.
bool inspectPair(const std::string& keyPath, const std::string& recordsPath,
                 InspectionResult* inspection, OperatorError* error) {
  *inspection = inspectStore(keyPath, recordsPath);
  switch (inspection->status) {
    case kInspectionSucceeded:
      return true;
    case kBusinessKeyUnavailable:
      *error = keyFileError(keyPath, inspection->keyFacts);
      return false;
    default:
      *error = recordFileError(recordsPath, keyPath, businessKeyIdOfFile(keyPath),
                               inspection->recordFacts, inspection->records);
      return false;
  }
}

// Creates NEWKEY and seals |slots| under its key into |image|; the key is wiped before this
// returns.
bool createKeyAndSeal(const RekeyPaths& paths, const std::vector<BusinessRecord>& slots,
                      Bytes* image, OperatorError* error) {
  BusinessKey key{};
  BusinessKeyFacts facts;
  std::string errorText;
  SealFacts sealed;
  const bool created = loadBusinessKey(paths.newKey, true, &key, nullptr, &facts);
  const bool sealedAll = created && sealRecordSlots(slots, key, image, &errorText, &sealed);
  wipeBusinessKey(&key);
  if (!created) {
    *error = keyCreationError(paths.newKey, facts);
    return false;
  }
  if (sealedAll) return true;
  if (sealed.step == SealStep::Nonce) {
    return fail(error, EX_OSERR,
                shownPath(paths.newRecords) + ": the random source failed to give a slot nonce");
  }
  return fail(error, EX_SOFTWARE,
              shownPath(paths.newRecords) + ": slot " + std::to_string(sealed.slot) +
                  " could not be sealed under the new key");
}

bool writeNewPair(const RekeyPaths& paths, const InspectionResult& old, OperatorError* error) {
  Bytes image;
  InspectionResult again;
  if (!createKeyAndSeal(paths, old.records, &image, error) ||
      !writeStore(paths.newRecords, image, false, error)) {
    return false;
  }
  // What was just written does not read back: the file system failed it.
  if (!inspectPair(paths.newKey, paths.newRecords, &again, error)) {
    error->status = EX_IOERR;
    error->message += " (reading the new pair back)";
    return false;
  }
  if (again.report == old.report) return true;
  return fail(error, EX_SOFTWARE,
              shownPath(paths.newRecords) + ": under " + shownPath(paths.newKey) +
                  " it does not report what " + shownPath(paths.records) + " does under " +
                  shownPath(paths.oldKey));
}

// Removes what a failed run created: every file now at NEWKEY or NEWRECORDS, which held none
// when the run took the locks, and any temporary file of either. The line of |error| then says
// what was removed, or what is left for the operator to remove.
void removeNewPair(const RekeyPaths& paths, const DirectoryLocks& locks, OperatorError* error) {
  std::string removed;
  std::string left;
  for (const std::string* path : {&paths.newKey, &paths.newRecords}) {
    struct stat status {};
    if (::lstat(path->c_str(), &status) != 0) continue;
    if (::unlink(path->c_str()) == 0) {
      removed += (removed.empty() ? "" : " and ") + shownPath(*path);
    } else if (left.empty()) {
      left = shownPath(*path) + " (" + systemErrorText(errno) + ")";
    }
  }
  removeLeftoverTemporaryFiles(locks.keyDirectory, paths.newKey);
  removeLeftoverTemporaryFiles(locks.ofRecords(), paths.newRecords);
  if (!left.empty()) {
    error->message += "; rekey " + (removed.empty() ? "" : "removed " + removed + " but ") +
                      "could not remove " + left + ": remove it by hand";
  } else if (removed.empty()) {
    error->message += "; rekey left nothing behind";
  } else {
    error->message += "; rekey removed " + removed + ", so nothing is left behind";
  }
}

CommandResult refused(OperatorError error) {
  CommandResult result;
  result.status = error.status;
  result.error = std::move(error.message);
  return result;
}

std::string rekeyedLine(const RekeyPaths& paths, const std::vector<BusinessRecord>& slots) {
  std::size_t active = 0;
  for (const BusinessRecord& record : slots) active += record.active ? 1 : 0;
  return "rekeyed " + shownPath(paths.records) + " under " + shownPath(paths.oldKey) + " into " +
         shownPath(paths.newRecords) + " under " + shownPath(paths.newKey) +
         "; the report is the same: " + std::to_string(active) +
         (active == 1 ? " active record\n" : " active records\n");
}

}  // namespace

CommandResult rekey(const CommandInput& input) {
  const RekeyPaths paths{input.operands[0], input.operands[1], input.operands[2],
                         input.operands[3]};
  OperatorError error;
  InspectionResult old;
  if (!checkNewFiles(paths, &error) || !inspectPair(paths.oldKey, paths.records, &old, &error)) {
    return refused(error);
  }
  // The new paths are looked at again under the locks: another run may have written there.
  DirectoryLocks locks;
  if (!lockNewDirectories(paths, &locks, &error) || !checkNewFiles(paths, &error)) {
    return refused(error);
  }
  removeLeftoverTemporaryFiles(locks.keyDirectory, paths.newKey);
  removeLeftoverTemporaryFiles(locks.ofRecords(), paths.newRecords);
  {
    // Held back from the creation of NEWKEY until the pair is whole or removed again, so that
    // an interrupt never leaves one of the two behind.
    const DeferredSignals deferred;
    if (!writeNewPair(paths, old, &error)) {
      removeNewPair(paths, locks, &error);
      return refused(error);
    }
  }
  CommandResult result;
  result.output = rekeyedLine(paths, old.records);
  result.done = shownPath(paths.newKey) + " and " + shownPath(paths.newRecords) + " were written";
  return result;
}

}  // namespace business
