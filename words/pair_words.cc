#include "words/pair_words.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "container/deployment_record.h"
#include "records/slot_layout.h"
#include "words/key_ids.h"
#include "words/record_messages.h"
#include "words/shown_path.h"

namespace business {
namespace {

using namespace file_words;

constexpr std::size_t kKeyFileSize = kBusinessKeyPayloadSize + kDeploymentOverhead;

}  // namespace

using file_words::LineFrame;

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

OperatorError storeRefusalError(const std::string& recordsPath, const std::string& keyPath,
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

OperatorError recordFileError(const std::string& recordsPath, const std::string& keyPath,
                              std::string_view keyId, const RecordLoadFacts& facts,
                              const std::vector<BusinessRecord>& loaded, StoreRefusalUse use) {
  const bool warning =
      use == StoreRefusalUse::ForcedReplaced || use == StoreRefusalUse::ForcedWouldBe;
  return storeRefusalError(recordsPath, keyPath, keyId, facts, loaded,
                           {warning ? "warning: " : "", afterRefusal(use)});
}

}  // namespace business
