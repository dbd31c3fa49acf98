#pragma once

// Decoding of one opened slot's 468 plaintext bytes into a BusinessRecord: the plaintext header,
// the fixed-width text fields and the string list areas of its kind, then validation.

#include <string>

#include "common/bytes.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"
#include "records/slot_layout.h"

namespace business {

// readSlotPayload fills |record| from the 468 plaintext bytes of one opened slot. An inactive
// slot yields its generation and kind only; an active one is decoded strictly and validated.
// The facts say why a slot is rejected (SlotPlaintextHeader, SlotPayload, or RecordRule with the
// rule step that the record breaks); |record| is then meaningless. Their slot is left 0.
RecordLoadFacts readSlotPayload(SlotPlaintextView plaintext, BusinessRecord& record);

// decodeSlotPayload is readSlotPayload's verdict: false rejects the slot, with
// writeRecordLoadMessage's message in the error text.
bool decodeSlotPayload(SlotPlaintextView plaintext, BusinessRecord* record, std::string* errorText);

// decodeStringList decodes one string list area, all of |area|, replacing |list|'s entries.
// On failure |list| may hold the entries decoded so far.
bool decodeStringList(ByteView area, StringList* list);

}  // namespace business
