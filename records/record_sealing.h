#pragma once

// The inverse of slot decoding, for tests and the provisioning tool: a record encoded into its
// plaintext, a slot sealed, a list of 128 records sealed into a record file. The inspector does
// not link it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/business_key_buffer.h"
#include "common/bytes.h"
#include "model/business_record.h"
#include "records/slot_layout.h"

namespace business {

// sealRecordSlot builds the 512-byte slot at position |index|: its header with |generation| and
// the 12-byte |nonce|, and |plaintext| sealed under |key| with the header as additional data.
bool sealRecordSlot(std::uint16_t index, const BusinessKey& key, std::uint32_t generation,
                    SlotPlaintextView plaintext, ByteView nonce,
                    std::span<std::uint8_t, kRecordSlotSize> slot);

// The step at which encoding or sealing stopped.
enum class SealStep : std::uint8_t {
  None,
  ListSize,     // the list does not hold 128 records
  RecordRule,   // the record of |slot| breaks |failedRule|
  SlotPayload,  // the record of |slot| cannot be encoded
  Nonce,        // the random source failed
  Seal,         // the cipher failed
};

struct SealFacts {
  SealStep step = SealStep::None;
  std::size_t slot = 0;
  RecordRuleStep failedRule = RecordRuleStep::None;

  bool failed() const { return step != SealStep::None; }
};

// encodeSlotPayload writes the 468 plaintext bytes of |record|. An inactive record becomes its
// plaintext header followed by zeros; an active record must pass validation (else RecordRule,
// with the step it fails). Every byte not covered by a field is zero, so what decodeSlotPayload
// accepts re-encodes to the same bytes when it was written this way. The facts' slot is 0.
SealFacts encodeSlotPayload(const BusinessRecord& record,
                            std::span<std::uint8_t, kSlotPlaintextSize> out);

// sealRecordSlots builds the 65536-byte record file of |records| (128, in slot order) into
// |image|, each slot sealed under |key| with a fresh random nonce: the inverse of
// decodeRecordSlots. Each record is validated once, as it is encoded; the plaintext is wiped on
// every path. It stops at the first slot that fails; None means |image| holds the whole file.
SealFacts sealRecordSlots(const std::vector<BusinessRecord>& records, const BusinessKey& key,
                          Bytes& image);

}  // namespace business
