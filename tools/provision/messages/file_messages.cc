#include "tools/provision/messages/file_messages.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "records/slot_layout.h"
#include "tools/provision/messages/file_words.h"
#include "tools/provision/messages/record_messages.h"
#include "tools/provision/messages/shown_path.h"

namespace business {
namespace {

using namespace file_words;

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
  const ReplaceStep step = replace.step;
  const int status =
      step == ReplaceStep::CreateTemporary || step == ReplaceStep::Rename ? EX_CANTCREAT : EX_IOERR;
  return at(status, recordsPath,
            writeFailure(replace, replacing ? "it is unchanged" : "no store was written"),
            {{}, then});
}

std::string unrepresentableError(const std::string& records,
                                 const std::vector<std::string>& unrepresentable) {
  const std::size_t more = unrepresentable.size() - 1;
  return shownPath(records) + ": " + unrepresentable.front() +
         (more > 0 ? " (and " + std::to_string(more) + " more)" : std::string()) +
         "; shown with U+FFFD in place of the bytes that are not UTF-8";
}

}  // namespace business
