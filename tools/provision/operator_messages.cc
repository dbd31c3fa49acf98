/*
 * Maps failures of the key, record and file code to an exit status and one line the operator can
 * act on. The functions for key and record files compare the error text with fixed wordings: by
 * prefix where an errno may follow, by equality elsewhere. What the text does not say is looked up
 * afterwards, with lstat for a type or size and with a second read for a key, so that part
 * describes the file as it is by then. A full store that was refused goes on to
 * recordErrorMessage, which also serves manifests.
 */
#include "tools/provision/operator_messages.h"

#include <sysexits.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "container/deployment_record.h"
#include "keystore/business_key.h"
#include "records/slot_layout.h"
#include "tools/provision/container_key_id.h"
#include "tools/provision/json_text.h"
#include "validation/record_diagnosis.h"
#include "validation/record_rules.h"

namespace business {
namespace {

// The length of a whole key file: the payload plus what sealing adds. keyFileError shows it when
// the type or size was refused.
constexpr std::size_t kKeyFileSize = kBusinessKeyPayloadSize + kDeploymentOverhead;

// The errno that an errnoMessage ("<operation> failed (errno N)") carries.
bool errnoOfMessage(std::string_view message, int* error) {
  constexpr std::string_view kOpening = " failed (errno ";
  // The last occurrence counts, so the same words earlier in the message do no harm.
  const std::size_t opening = message.rfind(kOpening);
  if (opening == std::string_view::npos || !message.ends_with(')')) return false;
  const char* first = message.data() + opening + kOpening.size();
  // Here last points at the closing parenthesis, where from_chars must stop. For "open failed
  // (errno 13)" the range holds the two digits 13. The opening ends in a space, so the parenthesis
  // found above lies after it and first cannot pass last.
  const char* last = message.data() + message.size() - 1;
  const auto [end, failure] = std::from_chars(first, last, *error);
  // The number must fill the whole range: "(errno )" and "(errno 13x)" both give false. In the
  // second case *error has been written already, so callers may use it only after true.
  return failure == std::errc() && end == last;
}

// A message that carries an errno, with the errno in words after it.
OperatorError withSystemError(int status, const std::string& path, const std::string& errorText) {
  int error = 0;
  if (!errnoOfMessage(errorText, &error)) return {status, path + ": " + errorText};
  return {status, path + ": " + errorText + ": " + systemErrorText(error, path)};
}

// The reader's "invalid type or size", made concrete: which type, or which size.
OperatorError typeOrSizeError(const std::string& path, const std::string& errorText,
                              const std::string& expectedSize) {
  const std::string where = path + ": " + errorText + ": ";
  struct stat status {};
  // lstat rather than stat, so that a symbolic link is described as itself and not by its target.
  if (::lstat(path.c_str(), &status) != 0) {
    return {EX_NOINPUT, where + systemErrorText(errno, path)};
  }
  // The type is tested first, because a size says nothing useful about a directory or a device.
  if (!S_ISREG(status.st_mode)) return {EX_NOINPUT, where + fileTypeText(status)};
  return {EX_DATAERR,
          where + "it is " + std::to_string(status.st_size) + " bytes; " + expectedSize};
}

// loadBusinessKey's summary message covers three cases that a second read tells apart.
OperatorError missingOrInvalidKeyError(const std::string& keyPath, const std::string& errorText) {
  const std::string where = keyPath + ": " + errorText + ": ";
  SecretBytes payload;
  const DeploymentReadResult result = readDeploymentRecord(keyPath, &payload, nullptr);
  // Wiped before the switch, because the cases return and would leave the opened content in the
  // buffer.
  secureWipeContents(payload);
  switch (result) {
    case DeploymentReadResult::Missing:
      return {EX_NOINPUT, where + "there is no such file; business-provision create-key makes one"};
    case DeploymentReadResult::Plain:
      return {EX_DATAERR, where + "the file is not sealed, so it is not a business key file"};
    case DeploymentReadResult::Opened:
      // The container opened, so the refusal can only concern what it holds.
      return {EX_DATAERR,
              where + "the file opens under this build's container key but holds no business key"};
    case DeploymentReadResult::Failed:
      // A second failure does not tell which cause the first one had, so the message gets no
      // explanation.
      break;
  }
  return {EX_DATAERR, keyPath + ": " + errorText};
}

}  // namespace

std::string systemErrorText(int error, const std::string& path) {
  // Both errors have other causes as well: ENOTDIR also comes from a regular file in the middle of
  // a path. The link is therefore confirmed with lstat before it is named.
  struct stat status {};
  // O_NOFOLLOW refuses a link with ELOOP, and with ENOTDIR when O_DIRECTORY is asked too.
  if ((error == ELOOP || error == ENOTDIR) && ::lstat(path.c_str(), &status) == 0 &&
      S_ISLNK(status.st_mode)) {
    return "is a symbolic link, which is refused";
  }
  // The return copies the text into a string at once, as a later strerror call may overwrite its
  // buffer.
  return std::strerror(error);
}

std::string fileTypeText(const struct stat& status) {
  // Stays when no test below matches. A file has one type, so at most one test does and their
  // order is free.
  const char* type = "a special file";
  if (S_ISDIR(status.st_mode)) type = "a directory";
  if (S_ISLNK(status.st_mode)) type = "a symbolic link";
  if (S_ISFIFO(status.st_mode)) type = "a FIFO";
  if (S_ISSOCK(status.st_mode)) type = "a socket";
  if (S_ISCHR(status.st_mode)) type = "a character device";
  if (S_ISBLK(status.st_mode)) type = "a block device";
  return std::string("is ") + type + ", not a regular file";
}

std::string slotName(std::size_t slot, const BusinessRecord* record) {
  std::string name = "slot " + std::to_string(slot);
  // recordFileError passes null for a slot whose record was not loaded.
  if (record != nullptr && !record->identifier.empty()) {
    constexpr std::size_t kShownBytes = 40;  // more than any valid identifier
    // The identifier may be the very value that was refused, so it is quoted and its length
    // bounded.
    name += " (identifier " + quoteJsonShortened(record->identifier, kShownBytes) + ")";
  }
  return name;
}

std::string recordErrorMessage(const Manifest& manifest, std::string_view libraryMessage) {
  const std::vector<BusinessRecord>& slots = manifest.slots;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    std::string errorText;
    if (validateBusinessRecord(slots[slot], &errorText)) continue;
    const std::vector<RuleViolation> violations = diagnoseBusinessRecord(slots[slot]);
    // The diagnosis is used only if this slot is refused in the library's own words and a
    // violation was found. Otherwise the two could speak of different failures, and the plainer
    // form below is used.
    if (errorText == libraryMessage && !violations.empty()) {
      return formatRuleViolations(slot, slots[slot], violations, manifest.recordOfSlot[slot]);
    }
    std::string message;
    if (const std::optional<std::size_t> index = manifest.recordOfSlot[slot]) {
      message = manifestRecordPath(*index) + ": ";
    }
    return message + slotName(slot, &slots[slot]) + ": " + std::string(libraryMessage);
  }
  // Repetitions are looked for only once every slot has passed on its own.
  if (const std::optional<DuplicateIdentity> duplicate = findDuplicateIdentity(slots)) {
    return formatDuplicateIdentity(slots, *duplicate, manifest.recordOfSlot[duplicate->earlier],
                                   manifest.recordOfSlot[duplicate->later]);
  }
  return std::string(libraryMessage);
}

std::optional<std::string> inactiveRecordError(const Manifest& manifest, std::size_t slot) {
  const BusinessRecord& record = manifest.slots[slot];
  // The named fields are passed beside the record, because a field given with an empty value looks
  // in the record just like one left out.
  const std::vector<RuleViolation> violations =
      diagnoseInactiveRecord(record, manifest.namedFields[slot]);
  if (violations.empty()) return std::nullopt;
  return formatRuleViolations(slot, record, violations, manifest.recordOfSlot[slot]);
}

OperatorError keyFileError(const std::string& keyPath, const std::string& errorText) {
  if (errorText.starts_with("open deployment record failed")) {
    return withSystemError(EX_NOINPUT, keyPath, errorText);
  }
  if (errorText == "deployment record has an invalid type or size") {
    return typeOrSizeError(keyPath, errorText,
                           "a business key file is " + std::to_string(kKeyFileSize) + " bytes");
  }
  if (errorText == "deployment record read was truncated") {
    return {EX_IOERR, keyPath + ": " + errorText + ": it could not be read to its end"};
  }
  // A failed authentication cannot tell a wrong key from changed bytes, so both causes are named.
  // The container key ID lets the operator compare builds.
  if (errorText == "deployment record authentication failed") {
    return {EX_DATAERR, keyPath + ": " + errorText +
                            ": the key file was sealed under another container key than this "
                            "build's (container key ID " +
                            containerKeyId() + "), or it is damaged"};
  }
  if (errorText == "unable to allocate AES-GCM context") {
    return {EX_OSERR, keyPath + ": " + errorText};
  }
  if (errorText == "business key is missing or invalid") {
    return missingOrInvalidKeyError(keyPath, errorText);
  }
  // Texts that match nothing above end here, so a library message that is reworded quietly loses
  // its own status and explanation.
  return {EX_DATAERR, keyPath + ": " + errorText + ": the file is damaged, or not a key file"};
}

OperatorError keyCreationError(const std::string& keyPath, const std::string& errorText) {
  // The key file could not be created or put in place, hence EX_CANTCREAT; a failed write below is
  // EX_IOERR.
  if (errorText.starts_with("create encrypted deployment record failed") ||
      errorText.starts_with("replace deployment record failed")) {
    return withSystemError(EX_CANTCREAT, keyPath, errorText);
  }
  if (errorText.starts_with("write encrypted deployment record failed")) {
    return withSystemError(EX_IOERR, keyPath, errorText);
  }
  if (errorText.starts_with("open deployment record directory failed") ||
      errorText.starts_with("sync deployment record directory failed")) {
    // These steps come after the replacement, so the key file exists already. The addition keeps
    // the operator from taking this for a creation that left nothing.
    OperatorError error = withSystemError(EX_IOERR, keyPath, errorText);
    error.message += "; the new key file is in place but may not survive a power cut";
    return error;
  }
  if (errorText == "unable to encrypt deployment record") {
    return {EX_SOFTWARE, keyPath + ": " + errorText};
  }
  // The random source, or the memory for a cipher context.
  return {EX_OSERR, keyPath + ": " + errorText};
}

OperatorError recordFileError(const std::string& recordsPath, const std::string& keyPath,
                              const std::string& errorText,
                              const std::vector<BusinessRecord>& loaded) {
  if (errorText.starts_with("open business record failed")) {
    return withSystemError(EX_NOINPUT, recordsPath, errorText);
  }
  if (errorText == "business record file has invalid type or size") {
    return typeOrSizeError(
        recordsPath, errorText,
        "a record file is exactly " + std::to_string(kRecordFileSize) + " bytes");
  }
  if (errorText == "business record read was truncated") {
    return {EX_IOERR, recordsPath + ": " + errorText + ": it could not be read to its end"};
  }
  // A store of 128 records fails only on a repetition; before that, the failing slot is the
  // one after the records loaded, and the loader keeps nothing of it to explain.
  if (loaded.size() == kRecordSlotCount) {
    Manifest store;
    // Only the slots are set; the record indexes keep their defaults, so no manifest paths appear.
    store.slots = loaded;
    return {EX_DATAERR, recordsPath + ": " + recordErrorMessage(store, errorText)};
  }
  // With 5 records loaded, slots 0 to 4 have opened and slot 5 is the one refused.
  const std::size_t slot = loaded.size();
  std::string message = recordsPath + ": " + slotName(slot, nullptr) + ": " + errorText;
  if (errorText == "business slot authentication failed") {
    // A failure in slot 0 leaves both causes open. Once an earlier slot has opened, the key is
    // known to fit and only damage remains.
    message += slot == 0 ? "; the store was sealed under another business key than the one in " +
                               keyPath + ", or it is damaged"
                         : "; the slot is damaged, since the slots before it open under this key";
  }
  return {EX_DATAERR, message};
}

OperatorError recordWriteError(const std::string& recordsPath, ReplaceStep step) {
  // errno is read before anything else, since building the strings below may change it.
  const std::string reason = systemErrorText(errno, recordsPath);
  switch (step) {
    case ReplaceStep::Done:
      // Done is no failure, so it leaves the switch for the general line at the end.
      break;
    case ReplaceStep::CreateTemporary:
      return {EX_CANTCREAT, recordsPath + ": cannot create its temporary file: " + reason};
    case ReplaceStep::WriteTemporary:
      return {EX_IOERR,
              recordsPath + ": writing its temporary file failed: " + reason + "; it is unchanged"};
    case ReplaceStep::Rename:
      return {EX_CANTCREAT, recordsPath + ": cannot be replaced: " + reason + "; it is unchanged"};
    // Both steps follow the rename, so the old store is already replaced, unlike in the two cases
    // before.
    case ReplaceStep::OpenDirectory:
    case ReplaceStep::SyncDirectory:
      return {EX_IOERR, recordsPath +
                            ": the new store is in place, but syncing its directory "
                            "failed: " +
                            reason + "; it may not survive a power cut"};
  }
  return {EX_SOFTWARE, recordsPath + ": unable to write the record file"};
}

}  // namespace business
