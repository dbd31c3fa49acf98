#include "records/record_load_facts.h"

#include "common/error_text.h"
#include "records/slot_layout.h"

namespace business {

std::string recordLoadMessage(const RecordLoadFacts& facts) {
  switch (facts.step) {
    case RecordLoadStep::None:
      break;
    case RecordLoadStep::ImageSize:
      return std::string(kRecordImageSizeInvalid);
    case RecordLoadStep::Open:
      return errnoMessage(kOpenBusinessRecord, facts.file.error);
    case RecordLoadStep::TypeOrSize:
      return std::string(kRecordTypeOrSizeInvalid);
    case RecordLoadStep::Read:
      return std::string(kRecordReadTruncated);
    case RecordLoadStep::SlotHeader:
      return std::string(kSlotHeaderInvalid);
    case RecordLoadStep::SlotAuthentication:
      return std::string(kSlotAuthenticationFailed);
    case RecordLoadStep::SlotPlaintextHeader:
      return std::string(kSlotPlaintextHeaderInvalid);
    case RecordLoadStep::SlotPayload: {
      const PayloadLayout& layout = payloadLayoutFor(facts.apkService);
      return std::string(facts.textField ? layout.textFieldMessage : layout.payloadMessage);
    }
    case RecordLoadStep::RecordRule:
      return std::string(ruleStepMessage(facts.failedRule));
    case RecordLoadStep::GenerationMismatch:
      return std::string(kSlotGenerationMismatch);
    case RecordLoadStep::DuplicateIdentity:
      return std::string(kDuplicateIdentity);
  }
  return {};
}

bool recordLoadMessageReplaces(const RecordLoadFacts& facts) {
  switch (facts.step) {
    case RecordLoadStep::SlotPayload:
      return facts.textField && payloadLayoutFor(facts.apkService).textFieldMessageReplaces;
    case RecordLoadStep::GenerationMismatch:
      return false;
    default:
      return true;
  }
}

void writeRecordLoadMessage(const RecordLoadFacts& facts, std::string* errorText) {
  if (!facts.failed()) return;
  if (recordLoadMessageReplaces(facts)) {
    setErrorText(errorText, recordLoadMessage(facts));
  } else {
    setErrorTextIfEmpty(errorText, recordLoadMessage(facts));
  }
}

}  // namespace business
