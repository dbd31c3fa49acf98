#include "tools/provision/seal_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "container/deployment_record.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "records/record_sealing.h"
#include "tools/provision/container_key_id.h"
#include "tools/provision/manifest_input.h"
#include "tools/provision/record_messages.h"
#include "tools/provision/tool_output.h"
#include "validation/record_diagnosis.h"

namespace business {
namespace {

bool fail(OperatorError* error, int status, std::string message) {
  *error = {status, std::move(message)};
  return false;
}

// The first record from |slot| on that breaks a rule, with every rule it breaks, and how many
// records after it break one too.
std::string ruleRefusal(const Manifest& manifest, std::size_t slot) {
  std::string line;
  std::size_t others = 0;
  for (; slot < manifest.slots.size(); ++slot) {
    const std::vector<RuleViolation> violations = diagnoseBusinessRecord(manifest.slots[slot]);
    if (violations.empty()) continue;
    if (line.empty()) {
      line =
          formatRuleViolations(slot, manifest.slots[slot], violations, manifest.recordOfSlot[slot]);
    } else {
      ++others;
    }
  }
  if (others > 0) {
    line += "; " + std::to_string(others) +
            (others == 1 ? " more record breaks" : " more records break") + " a rule";
  }
  return line;
}

// What the file at |path|, refused as a store, is: named for a mistake an operator makes.
std::string whatTheFileIs(const std::string& path, std::uint64_t size) {
  const std::string content = describeFileContent(path);
  if (content == "a sealed container") return content + " of " + std::to_string(size) + " bytes";
  if (!content.empty()) return content;
  return std::to_string(size) + (size == 1 ? " byte" : " bytes") + " long";
}

void sayWaiting(const std::string& directory) {
  writeErrorLine("waiting for the lock on " +
                 (directory == "." ? std::string("the current directory")
                                   : "the directory " + shownPath(directory)) +
                 ", held by another run of business-provision");
}

// An inactive record that names fields: sealing would drop what it names.
bool checkInactiveRecords(const std::string& manifestName, const Manifest& manifest,
                          OperatorError* error) {
  for (std::size_t slot = 0; slot < manifest.slots.size(); ++slot) {
    const std::vector<RuleViolation> violations =
        diagnoseInactiveRecord(manifest.slots[slot], manifest.namedFields[slot]);
    if (!violations.empty()) {
      return fail(error, EX_DATAERR,
                  manifestName + ": " +
                      formatRuleViolations(slot, manifest.slots[slot], violations,
                                           manifest.recordOfSlot[slot]));
    }
  }
  return true;
}

// Every identity that two active records share, on one line.
bool checkSharedIdentities(const std::string& manifestName, const Manifest& manifest,
                           OperatorError* error) {
  const std::vector<DuplicateIdentity> duplicates = findDuplicateIdentities(manifest.slots);
  if (duplicates.empty()) return true;
  return fail(
      error, EX_DATAERR,
      manifestName + ": " + formatDuplicates(manifest.slots, duplicates, manifest.recordOfSlot));
}

}  // namespace

bool prepareStore(const BusinessKey& key, const std::string& manifestOperand, PreparedStore* store,
                  OperatorError* error) {
  const std::string name = manifestName(manifestOperand);
  if (!readManifest(manifestOperand, &store->manifest, error) ||
      !checkInactiveRecords(name, store->manifest, error)) {
    return false;
  }
  // Sealing validates every record as it encodes it, in slot order, as the inspector does; the
  // diagnosis words a refusal. Repeated identities are looked for once every record is valid.
  std::string errorText;
  SealFacts sealed;
  if (!sealRecordSlots(store->manifest.slots, key, &store->image, &errorText, &sealed)) {
    switch (sealed.step) {
      case SealStep::RecordRule:
        return fail(error, EX_DATAERR, name + ": " + ruleRefusal(store->manifest, sealed.slot));
      case SealStep::Nonce:
        return fail(error, EX_OSERR, "the random source failed to give a slot nonce");
      default:
        return fail(error, EX_SOFTWARE,
                    "slot " + std::to_string(sealed.slot) + ": the record could not be sealed");
    }
  }
  if (!checkSharedIdentities(name, store->manifest, error)) return false;
  if (!decodeRecordSlots(store->image, key, &store->loaded, &errorText) ||
      store->loaded != store->manifest.slots) {
    return fail(error, EX_SOFTWARE, "the sealed store does not load back; nothing was written");
  }
  return true;
}

bool checkTarget(const std::string& records, const std::string& keyPath,
                 const std::string& manifestOperand, bool* exists, OperatorError* error) {
  struct stat target {};
  *exists = false;
  if (::lstat(records.c_str(), &target) != 0) {
    if (errno == ENOENT) return true;
    return fail(error, EX_CANTCREAT,
                shownPath(records) + ": cannot be examined: " + systemErrorText(errno));
  }
  *exists = true;
  if (!S_ISREG(target.st_mode)) {
    return fail(error, EX_CANTCREAT,
                shownPath(records) + ": is " + fileTypeName(target.st_mode & S_IFMT) +
                    ", not a regular file; seal replaces only a record store");
  }
  const auto sameFile = [&target](const struct stat& status) {
    return status.st_dev == target.st_dev && status.st_ino == target.st_ino;
  };
  const auto isTarget = [&](const std::string& path) {
    struct stat status {};
    return (::stat(path.c_str(), &status) == 0 && sameFile(status)) ||
           (::lstat(path.c_str(), &status) == 0 && sameFile(status));
  };
  const auto refuse = [&](const std::string& what) {
    return fail(error, EX_CANTCREAT,
                shownPath(records) + ": is " + what +
                    "; seal never writes over an input, so give RECORDS another path");
  };
  if (isTarget(keyPath)) return refuse("the business key file " + shownPath(keyPath));
  struct stat input {};
  if (manifestOperand == "-") {
    if (::fstat(STDIN_FILENO, &input) == 0 && sameFile(input)) {
      return refuse("the manifest, given on standard input");
    }
  } else if (isTarget(manifestOperand)) {
    return refuse("the manifest " + shownPath(manifestOperand));
  }
  return true;
}

bool loadExistingStore(const std::string& records, const std::string& keyPath,
                       const BusinessKey& key, bool force, SealRun run,
                       std::optional<std::vector<BusinessRecord>>* before,
                       std::vector<std::string>* warnings, OperatorError* error) {
  std::vector<BusinessRecord> loaded;
  RecordLoadFacts facts;
  if (loadBusinessRecords(records, key, &loaded, nullptr, &facts)) {
    *before = std::move(loaded);
    return true;
  }
  const OperatorError refused =
      recordFileError(records, keyPath, businessKeyId(key), facts, loaded);
  switch (facts.step) {
    case RecordLoadStep::Open:
      if (facts.file.error == ENOENT) return true;  // gone since it was examined
      *error = refused;
      return false;
    case RecordLoadStep::TypeOrSize:
      if (facts.file.type != S_IFREG) {
        *error = refused;
        return false;
      }
      return fail(error, EX_CANTCREAT,
                  shownPath(records) + ": is " + whatTheFileIs(records, facts.file.size) +
                      ", not a record store (exactly 65536 bytes); seal replaces only a record "
                      "store, with or without --force: give RECORDS another path");
    case RecordLoadStep::Read:
      *error = refused;
      return false;
    default:
      break;
  }
  if (force) {
    warnings->push_back("warning: " + refused.message +
                        (run == SealRun::DryRun ? "; it would be replaced, as --force asks"
                                                : "; replaced, as --force asks"));
    return true;
  }
  return fail(error, EX_DATAERR,
              refused.message + "; seal --force replaces it, or give RECORDS another path");
}

bool writeStore(const std::string& records, ByteView image, bool replacing, OperatorError* error) {
  std::uint8_t tagBytes[4];
  if (!randomBytes(tagBytes)) {
    return fail(error, EX_OSERR, "the random source failed to give a temporary file name");
  }
  std::uint32_t tag = 0;
  ByteReader(tagBytes).readU32(&tag);
  const ReplaceStep step =
      replaceFileDurably(records, temporaryPathFor(records, ::getpid(), tag), image);
  if (step == ReplaceStep::Done) return true;
  *error = storeWriteError(records, step, errno, replacing);
  return false;
}

bool checkStoreDirectoryWritable(const UniqueFd& lockedDirectory, const std::string& records,
                                 bool replacing, OperatorError* error) {
  // The temporary file is created in the directory, so writing and searching it is what the
  // write needs first; access checks them with the rights this run has.
  if (::faccessat(lockedDirectory.get(), ".", W_OK | X_OK, 0) == 0) return true;
  *error = storeWriteError(records, ReplaceStep::CreateTemporary, errno, replacing);
  return false;
}

bool lockTargetDirectory(const std::string& path, UniqueFd* lock, OperatorError* error,
                         DirectoryLock kind) {
  if (lockContainingDirectory(path, lock, sayWaiting, kind)) return true;
  const int openError = errno;
  const std::string directory = containingDirectory(path);
  // The directory is opened without following a symbolic link; with O_DIRECTORY the system
  // refuses a link with ENOTDIR, which would name a directory "not a directory".
  struct stat status {};
  const bool link = (openError == ENOTDIR || openError == ELOOP) &&
                    ::lstat(directory.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  return fail(error, EX_CANTCREAT,
              shownPath(path) + ": its directory " + shownPath(directory) +
                  " cannot be opened and locked: " +
                  (link ? "it is a symbolic link, which is not followed; name the directory itself"
                        : systemErrorText(openError)));
}

}  // namespace business
