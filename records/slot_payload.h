#pragma once

#include <string>

#include "common/bytes.h"
#include "model/business_record.h"
#include "records/slot_layout.h"

namespace business {

// decodeSlotPayload fills |record| from the 468 plaintext bytes of one opened slot. An inactive
// slot yields its generation and kind only; an active one is decoded strictly and validated.
// False rejects the slot, with its message in the error text; |record| is then meaningless.
// |failedStep| and |failedRule|, when given, say why: SlotPlaintextHeader, SlotPayload, or
// RecordRule with the rule step that the record breaks.
bool decodeSlotPayload(SlotPlaintextView plaintext, BusinessRecord* record, std::string* errorText,
                       RecordLoadStep* failedStep = nullptr, RecordRuleStep* failedRule = nullptr);

// decodeStringList decodes one string list area, all of |area|, replacing |list|'s entries.
// On failure |list| may hold the entries decoded so far.
bool decodeStringList(ByteView area, StringList* list);

}  // namespace business
