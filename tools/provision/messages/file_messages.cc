#include "tools/provision/messages/file_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "container/deployment_record.h"
#include "records/slot_layout.h"
#include "tools/provision/messages/record_messages.h"
#include "tools/provision/messages/shown_path.h"
#include "tools/provision/store/key_ids.h"
#include "tools/provision/text/json_text.h"

namespace business {
namespace {

constexpr std::size_t kKeyFileSize = kBusinessKeyPayloadSize + kDeploymentOverhead;

// What a situation puts around the words of a file: a prefix ("warning: ") and what it goes on
// with ("; seal --force replaces it ..."), so that its line is made in one piece.
struct LineFrame {
  std::string_view before;
  std::string_view after;
};

OperatorError at(int status, const std::string& path, std::string_view what,
                 const LineFrame& frame) {
  return {status, std::string(frame.before) + shownPath(path) + ": " + std::string(what) +
                      std::string(frame.after)};
}

std::string sizeText(std::uint64_t size) {
  return size == 0 ? "empty" : std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

// A file refused for its type or size, named as what it is against what it should be.
OperatorError refusedFileError(const std::string& path, const RefusedFile& file,
                               std::string_view expected, const LineFrame& frame) {
  if (file.type == 0) {
    return at(EX_NOINPUT, path, "cannot be examined: " + systemErrorText(file.error), frame);
  }
  if (file.type != S_IFREG) {
    return at(EX_NOINPUT, path, "is " + fileTypeName(file.type) + ", not " + std::string(expected),
              frame);
  }
  return at(EX_DATAERR, path, "is " + sizeText(file.size) + ", not " + std::string(expected),
            frame);
}

OperatorError openError(const std::string& path, int error, std::string_view whatMakesOne,
                        const LineFrame& frame) {
  if (error == ENOENT)
    return at(EX_NOINPUT, path, "there is no such file" + std::string(whatMakesOne), frame);
  return at(EX_NOINPUT, path, "cannot be opened: " + systemErrorText(error), frame);
}

OperatorError readError(const std::string& path, int error, const LineFrame& frame) {
  return at(EX_IOERR, path,
            error == 0 ? std::string("it ended before it was read whole; it is changing, or "
                                     "its file system is failing")
                       : "reading it failed: " + systemErrorText(error),
            frame);
}

std::string writeFailure(const DeploymentFacts& facts, std::string_view unchanged) {
  const std::string reason = systemErrorText(facts.file.error);
  switch (facts.step) {
    case DeploymentStep::CreateTemporary:
      return "cannot create its temporary file: " + reason + "; " + std::string(unchanged);
    case DeploymentStep::WriteTemporary:
      return "writing its temporary file failed: " + reason + "; " + std::string(unchanged);
    case DeploymentStep::Replace:
      return "cannot be put in place: " + reason + "; " + std::string(unchanged);
    default:
      return "the new file is in place, but syncing its directory failed: " + reason +
             "; it may not survive a power cut";
  }
}

}  // namespace

std::string fileKindWords(FileKind kind) {
  switch (kind) {
    case FileKind::BusinessKeyFile:
      return "a business key file";
    case FileKind::RecordStore:
      return "a sealed record store";
    case FileKind::SealedContainer:
      return "a sealed container";
    case FileKind::Json:
      return "a JSON file, perhaps a manifest";
    case FileKind::Other:
      break;
  }
  return "";
}

OperatorError keyFileError(const std::string& keyPath, const KeyFileFacts& facts,
                           std::string_view then) {
  const LineFrame frame{{}, then};
  const DeploymentFacts& read = facts.load.deployment;
  switch (facts.load.step) {
    case BusinessKeyStep::Missing:
      return openError(keyPath, ENOENT,
                       "; business-provision create-key " + shownPath(keyPath) + " makes one",
                       frame);
    case BusinessKeyStep::Unsealed:
      if (const std::string content = fileKindWords(facts.kind); !content.empty()) {
        return at(EX_DATAERR, keyPath, "is " + content + ", not a business key file", frame);
      }
      return at(EX_DATAERR, keyPath, "is not sealed, so it is not a business key file", frame);
    case BusinessKeyStep::NotAKey:
      return at(EX_DATAERR, keyPath,
                "opens under this build's container key but holds no business key", frame);
    case BusinessKeyStep::Read:
      break;
    default:
      return at(EX_SOFTWARE, keyPath, "the business key could not be loaded", frame);
  }
  switch (read.step) {
    case DeploymentStep::Open:
      return openError(keyPath, read.file.error, "", frame);
    case DeploymentStep::TypeOrSize:
      return refusedFileError(keyPath, read.file,
                              "a business key file (" + std::to_string(kKeyFileSize) + " bytes)",
                              frame);
    case DeploymentStep::Read:
      return readError(keyPath, read.file.error, frame);
    case DeploymentStep::Format:
    case DeploymentStep::Length:
      return at(EX_DATAERR, keyPath,
                "is a sealed container of another format or length, not a business key file",
                frame);
    case DeploymentStep::AllocateContext:
      return at(EX_OSERR, keyPath, "no memory was left for a cipher context", frame);
    case DeploymentStep::Authenticate:
      return at(EX_DATAERR, keyPath,
                "does not open under this build's container key (container key ID " +
                    containerKeyId() +
                    "): it was sealed by a build with another container key, or it is damaged",
                frame);
    default:
      return at(EX_SOFTWARE, keyPath, "the business key could not be read", frame);
  }
}

OperatorError keyKeptError(const std::string& keyPath, const KeyFileFacts& facts) {
  return keyFileError(keyPath, facts,
                      "; create-key never replaces it: move it away or give another path");
}

OperatorError keyCreationError(const std::string& keyPath, const KeyFileFacts& facts,
                               std::string_view then) {
  const LineFrame frame{{}, then};
  constexpr std::string_view kNothing = "no key file was created";
  const BusinessKeyFacts& load = facts.load;
  if (load.step == BusinessKeyStep::Generate) {
    return at(EX_OSERR, keyPath, "the random source failed to give a key; " + std::string(kNothing),
              frame);
  }
  if (load.step != BusinessKeyStep::Write) return keyFileError(keyPath, facts, then);
  switch (load.deployment.step) {
    case DeploymentStep::CreateTemporary:
    case DeploymentStep::Replace:
      return at(EX_CANTCREAT, keyPath, writeFailure(load.deployment, kNothing), frame);
    case DeploymentStep::WriteTemporary:
    case DeploymentStep::OpenDirectory:
    case DeploymentStep::SyncDirectory:
      return at(EX_IOERR, keyPath, writeFailure(load.deployment, kNothing), frame);
    case DeploymentStep::GenerateNonce:
      return at(EX_OSERR, keyPath,
                "the random source failed to give a nonce; " + std::string(kNothing), frame);
    case DeploymentStep::AllocateContext:
      return at(EX_OSERR, keyPath,
                "no memory was left for a cipher context; " + std::string(kNothing), frame);
    default:
      return at(EX_SOFTWARE, keyPath, "the key could not be sealed; " + std::string(kNothing),
                frame);
  }
}

namespace {

// What follows the refusal of a store that does not load, for each use of the line.
std::string_view afterRefusal(StoreRefusalUse use) {
  switch (use) {
    case StoreRefusalUse::SealRefused:
      return "; seal --force replaces it, or give RECORDS another path";
    case StoreRefusalUse::ForcedReplaced:
      return "; replaced, as --force asks";
    case StoreRefusalUse::ForcedWouldBe:
      return "; it would be replaced, as --force asks";
    case StoreRefusalUse::Refused:
      break;
  }
  return "";
}

OperatorError storeRefusal(const std::string& recordsPath, const std::string& keyPath,
                           std::string_view keyId, const RecordLoadFacts& facts,
                           const std::vector<BusinessRecord>& loaded, const LineFrame& frame) {
  const std::string slot = "slot " + std::to_string(facts.slot);
  std::string underKey = " does not open under the business key of " + shownPath(keyPath);
  if (!keyId.empty()) underKey += " (business key ID " + std::string(keyId) + ")";
  switch (facts.step) {
    case RecordLoadStep::Open:
      return openError(recordsPath, facts.file.error, "", frame);
    case RecordLoadStep::TypeOrSize:
      return refusedFileError(
          recordsPath, facts.file,
          "a record store (exactly " + std::to_string(kRecordFileSize) + " bytes)", frame);
    case RecordLoadStep::Read:
      return readError(recordsPath, facts.file.error, frame);
    case RecordLoadStep::SlotHeader:
      return at(EX_DATAERR, recordsPath,
                slot +
                    ": its header is not that of a record slot: the store is damaged, or the "
                    "file is no record store",
                frame);
    case RecordLoadStep::SlotAuthentication:
      return at(EX_DATAERR, recordsPath,
                facts.slot == 0
                    ? slot + underKey +
                          ": the store was sealed under another business key, or it is damaged"
                    : slot + underKey + ", though the slots before it do: the slot is damaged",
                frame);
    case RecordLoadStep::SlotPlaintextHeader:
    case RecordLoadStep::SlotPayload:
      return at(EX_DATAERR, recordsPath,
                slot +
                    ": what it holds is not encoded as a record is: the slot is damaged or "
                    "was sealed by another tool",
                frame);
    case RecordLoadStep::RecordRule:
      return at(EX_DATAERR, recordsPath,
                slot + ": its record breaks a rule: " + ruleStepWords(facts.failedRule), frame);
    case RecordLoadStep::GenerationMismatch:
      return at(EX_DATAERR, recordsPath,
                slot +
                    ": the generation in its header differs from the one it holds: the slot "
                    "was assembled by another tool",
                frame);
    case RecordLoadStep::DuplicateIdentity:
      return at(EX_DATAERR, recordsPath, formatDuplicates(loaded, findDuplicateIdentities(loaded)),
                frame);
    case RecordLoadStep::None:
    case RecordLoadStep::ImageSize:
      break;
  }
  return at(EX_SOFTWARE, recordsPath, "the store could not be loaded", frame);
}

}  // namespace

OperatorError recordFileError(const std::string& recordsPath, const std::string& keyPath,
                              std::string_view keyId, const RecordLoadFacts& facts,
                              const std::vector<BusinessRecord>& loaded, StoreRefusalUse use) {
  const bool warning =
      use == StoreRefusalUse::ForcedReplaced || use == StoreRefusalUse::ForcedWouldBe;
  return storeRefusal(recordsPath, keyPath, keyId, facts, loaded,
                      {warning ? "warning: " : "", afterRefusal(use)});
}

OperatorError inspectionError(const std::string& keyPath, const std::string& recordsPath,
                              const PairInspection& inspection, std::string_view then) {
  if (inspection.result.status == kBusinessKeyUnavailable) {
    return keyFileError(keyPath, inspection.key, then);
  }
  return storeRefusal(recordsPath, keyPath, inspection.keyId, inspection.result.recordFacts,
                      inspection.result.records, {{}, then});
}

OperatorError storeWriteError(const std::string& recordsPath, const ReplaceFacts& replace,
                              bool replacing, std::string_view then) {
  const LineFrame frame{{}, then};
  const ReplaceStep step = replace.step;
  DeploymentFacts facts;
  facts.file.error = replace.error;
  switch (step) {
    case ReplaceStep::CreateTemporary:
      facts.step = DeploymentStep::CreateTemporary;
      break;
    case ReplaceStep::WriteTemporary:
      facts.step = DeploymentStep::WriteTemporary;
      break;
    case ReplaceStep::Rename:
      facts.step = DeploymentStep::Replace;
      break;
    case ReplaceStep::OpenDirectory:
    case ReplaceStep::SyncDirectory:
    case ReplaceStep::Done:
      facts.step = DeploymentStep::SyncDirectory;
      break;
  }
  const int status =
      step == ReplaceStep::CreateTemporary || step == ReplaceStep::Rename ? EX_CANTCREAT : EX_IOERR;
  return at(status, recordsPath,
            writeFailure(facts, replacing ? "it is unchanged" : "no store was written"), frame);
}

std::string unrepresentableError(const std::string& records,
                                 const std::vector<std::string>& unrepresentable) {
  const std::size_t more = unrepresentable.size() - 1;
  return shownPath(records) + ": " + unrepresentable.front() +
         (more > 0 ? " (and " + std::to_string(more) + " more)" : std::string()) +
         "; shown with U+FFFD in place of the bytes that are not UTF-8";
}

}  // namespace business
