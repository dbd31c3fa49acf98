#pragma once

// The inverse of slot decoding, for tests and the provisioning tool. The inspector does not
// link it.

#include <cstdint>
#include <span>
#include <string>

#include "common/business_key_buffer.h"
#include "common/bytes.h"
#include "model/business_record.h"
#include "records/slot_layout.h"

namespace business {

// encodeSlotPayload writes the 468 plaintext bytes of |record|. An inactive record becomes its
// plaintext header followed by zeros; an active record must pass validateBusinessRecord, whose
// message is then in the error text. Every byte not covered by a field is zero, so what
// decodeSlotPayload accepts re-encodes to the same bytes when it was written this way.
bool encodeSlotPayload(const BusinessRecord& record,
                       std::span<std::uint8_t, kSlotPlaintextSize> out, std::string* errorText);

// sealRecordSlot builds the 512-byte slot at position |index|: its header with |generation| and
// the 12-byte |nonce|, and |plaintext| sealed under |key| with the header as additional data.
bool sealRecordSlot(std::uint16_t index, const BusinessKey& key, std::uint32_t generation,
                    SlotPlaintextView plaintext, ByteView nonce,
                    std::span<std::uint8_t, kRecordSlotSize> slot);

}  // namespace business
