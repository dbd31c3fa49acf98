// decodeSlotPayload on arbitrary 468-byte plaintexts. An accepted record is valid, and encodes
// to the plaintext with every byte that decoding does not read set to zero; a rejection leaves
// exactly one of the system's messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/byte_reader.h"
#include "fuzz/fuzz_support.h"
#include "records/record_sealing.h"
#include "records/slot_payload.h"
#include "validation/record_rules.h"

using namespace business;

namespace {

std::uint16_t lengthAt(const SlotPlaintext& plaintext, std::size_t offset) {
  std::uint16_t value = 0;
  ByteReader(ByteView(plaintext).subspan(offset, 2)).readU16(&value);
  return value;
}

void zero(SlotPlaintext& plaintext, std::size_t from, std::size_t to) {
  std::fill(plaintext.begin() + static_cast<std::ptrdiff_t>(from),
            plaintext.begin() + static_cast<std::ptrdiff_t>(to), 0);
}

// The plaintext with the bytes decoding never reads set to zero.
SlotPlaintext canonical(SlotPlaintext plaintext, const BusinessRecord& record) {
  if (!record.active) {
    zero(plaintext, kPlaintextHeaderSize, kSlotPlaintextSize);
  } else if (record.apkService) {
    zero(plaintext, 202, 204);
    zero(plaintext, kApkServiceLayout.listAreaOffset + lengthAt(plaintext, 200),
         kSlotPlaintextSize);
  } else {
    zero(plaintext,
         kNativeLayout.listAreaOffset + lengthAt(plaintext, 200) + lengthAt(plaintext, 202),
         kSlotPlaintextSize);
  }
  return plaintext;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size != kSlotPlaintextSize) return 0;
  SlotPlaintext plaintext;
  std::copy(data, data + size, plaintext.begin());
  BusinessRecord record;
  std::string errorText;
  if (!decodeSlotPayload(plaintext, &record, &errorText)) {
    fuzzing::require(fuzzing::isSystemMessage(errorText), "one system message after a failure");
    return 0;
  }
  fuzzing::require(errorText.empty(), "no message after success");
  fuzzing::require(validateBusinessRecord(record, nullptr), "never accepts an invalid record");
  SlotPlaintext encoded;
  fuzzing::require(!encodeSlotPayload(record, encoded).failed(), "an accepted record encodes");
  fuzzing::require(encoded == canonical(plaintext, record), "encodes to the canonical plaintext");
  BusinessRecord again;
  fuzzing::require(decodeSlotPayload(encoded, &again, nullptr) && again == record,
                   "the encoding decodes to the same record");
  return 0;
}
