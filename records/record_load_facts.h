#pragma once

// The facts of a load of the record file (the step at which it stopped, the slot, the refused
// file, the broken rule) and the message that each step gives in the error text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "validation/duplicate_identities.h"
#include "validation/record_rules.h"

namespace business {

inline constexpr std::string_view kOpenBusinessRecord = "open business record";
inline constexpr std::string_view kRecordTypeOrSizeInvalid =
    "business record file has invalid type or size";
inline constexpr std::string_view kRecordReadTruncated = "business record read was truncated";
inline constexpr std::string_view kRecordImageSizeInvalid =
    "business record file must be exactly 65536 bytes";
inline constexpr std::string_view kSlotHeaderInvalid = "business slot header is invalid";
inline constexpr std::string_view kSlotAuthenticationFailed = "business slot authentication failed";
inline constexpr std::string_view kSlotPlaintextHeaderInvalid =
    "business slot plaintext header is invalid";
inline constexpr std::string_view kSlotStringEncodingInvalid =
    "business slot string encoding is invalid";
inline constexpr std::string_view kSlotPayloadInvalid = "business slot payload is invalid";
inline constexpr std::string_view kApkServiceSlotPayloadInvalid =
    "APK service slot payload is invalid";
inline constexpr std::string_view kSlotGenerationMismatch = "business slot generation mismatch";

// The step at which a load stopped.
enum class RecordLoadStep : std::uint8_t {
  None,        // the load succeeded
  ImageSize,   // no list, or an image that is not 65536 bytes
  Open,        // file.error says why
  TypeOrSize,  // file says what the file is
  Read,        // file.error says why (0 when the file ended early)
  SlotHeader,  // of |slot|
  SlotAuthentication,
  SlotPlaintextHeader,
  SlotPayload,  // a text field (|textField|) or a list area of |slot| is not encoded as it must be
  RecordRule,   // the record of |slot| breaks |failedRule|
  GenerationMismatch,
  DuplicateIdentity,  // the record of |slot| repeats an identity of an earlier one
};

struct RecordLoadFacts {
  RecordLoadStep step = RecordLoadStep::None;
  RefusedFile file;
  std::size_t slot = 0;
  RecordRuleStep failedRule = RecordRuleStep::None;
  bool apkService = false;  // SlotPayload: the kind the slot's plaintext header gives
  bool textField = false;   // SlotPayload: a text field, not a list area

  bool failed() const { return step != RecordLoadStep::None; }
};

// recordLoadMessage is the message a failed load gives: the errno message of the open, or the
// message of the step (for RecordRule and DuplicateIdentity, validation's and the duplicate
// check's). Empty for None.
std::string recordLoadMessage(const RecordLoadFacts& facts);

// recordLoadMessageReplaces tells whether that message replaces what the error text held, or is
// written only while it is empty, so that the message of a deeper step stays.
bool recordLoadMessageReplaces(const RecordLoadFacts& facts);

// writeRecordLoadMessage puts the message of a failed load into the error text (when given),
// replacing it or only while it is empty, as recordLoadMessageReplaces says.
void writeRecordLoadMessage(const RecordLoadFacts& facts, std::string* errorText);

}  // namespace business
