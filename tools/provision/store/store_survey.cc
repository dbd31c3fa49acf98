#include "tools/provision/store/store_survey.h"

#include <algorithm>
#include <cstdint>

#include "common/byte_reader.h"
#include "common/secure_wipe.h"
#include "records/record_file.h"
#include "records/slot_layout.h"
#include "records/slot_payload.h"
#include "validation/duplicate_identities.h"

namespace business {
namespace {

// The header of slot |index| as slot_layout.h lays it out: magic, format version, a zero byte,
// the slot's index, the generation (any), the nonce (any), the plaintext length and two zero
// bytes.
bool isRecordSlotHeader(ByteView slot, std::size_t index) {
  ByteReader reader(slot);
  ByteView magic;
  std::uint8_t version = 0;
  std::uint8_t reserved5 = 0;
  std::uint16_t slotIndex = 0;
  std::uint16_t plaintextLength = 0;
  std::uint8_t reserved26 = 0;
  std::uint8_t reserved27 = 0;
  return reader.readBytes(kSlotMagic.size(), &magic) && std::ranges::equal(magic, kSlotMagic) &&
         reader.readU8(&version) && version == kSlotFormatVersion && reader.readU8(&reserved5) &&
         reserved5 == 0 && reader.readU16(&slotIndex) && slotIndex == index &&
         reader.skip(4 + kSlotNonceSize) && reader.readU16(&plaintextLength) &&
         plaintextLength == kSlotPlaintextSize && reader.readU8(&reserved26) && reserved26 == 0 &&
         reader.readU8(&reserved27) && reserved27 == 0;
}

}  // namespace

bool StoreSurvey::ofAnotherKey() const {
  return brokenHeaders.empty() && notOpening.size() == kRecordSlotCount;
}

StoreSurvey surveyStore(ByteView image, const BusinessKey& key) {
  StoreSurvey survey;
  std::vector<BusinessRecord> records;
  SlotPlaintext plaintext{};
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    ByteView slot;
    if (!sliceAt(image, index * kRecordSlotSize, kRecordSlotSize, &slot) ||
        !isRecordSlotHeader(slot, index)) {
      survey.brokenHeaders.push_back(index);
      continue;
    }
    std::uint32_t generation = 0;
    BusinessRecord record;
    if (unsealRecordSlot(slot, index, key, plaintext, generation).failed()) {
      survey.notOpening.push_back(index);
    } else if (readSlotPayload(plaintext, record).failed() || record.generation != generation) {
      survey.notRecords.push_back(index);
    } else {
      records.push_back(std::move(record));
    }
    secureZero(plaintext.data(), plaintext.size());
  }
  // Repeated identities are a fault of the set, told only when every record could be read.
  if (records.size() == kRecordSlotCount) {
    for (const DuplicateIdentity& duplicate : findDuplicateIdentities(records)) {
      if (!std::ranges::binary_search(survey.notRecords, duplicate.later)) {
        survey.notRecords.insert(std::ranges::upper_bound(survey.notRecords, duplicate.later),
                                 duplicate.later);
      }
    }
  }
  return survey;
}

}  // namespace business
