/*
 * Builds records with fixed field values and turns them into sealed slots and whole record file
 * images. A record passes through encodePlaintext and sealSlot, and putSlot then copies the result
 * to its place in the image; buildRecordImage takes every slot along this path. A record that
 * cannot be encoded or sealed aborts the test program.
 */
#include "tests/support/record_fixtures.h"

#include <algorithm>
#include <cstdlib>

#include "records/record_sealing.h"

namespace business::testing {

BusinessRecord sampleNativeRecord() {
  BusinessRecord record;
  record.active = true;
  record.generation = 7;
  record.identifier = "svc";
  record.nativeName = "a";
  record.nativePath = "bin/a";
  record.arguments = {"-q"};
  record.environment = {"A=1"};
  return record;
}

BusinessRecord sampleApkServiceRecord() {
  BusinessRecord record;
  record.active = true;
  record.apkService = true;
  record.generation = 3;
  record.identifier = "push";
  record.apkName = "pusher";
  record.apkPackage = "com.example.push";
  record.apkServiceClass = ".PushService";
  record.apkHex64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  record.apkHex32 = "0123456789abcdef0123456789abcdef";
  record.environment = {"MODE=fast"};
  return record;
}

BusinessRecord inactiveRecord(std::uint32_t generation, bool apkService) {
  BusinessRecord record;
  record.generation = generation;
  record.apkService = apkService;
  return record;
}

SlotPlaintext encodePlaintext(const BusinessRecord& record) {
  SlotPlaintext plaintext;
  if (encodeSlotPayload(record, plaintext).failed()) std::abort();
  return plaintext;
}

RecordSlot sealSlot(std::size_t index, const SlotPlaintext& plaintext, std::uint32_t generation,
                    const BusinessKey& key) {
  std::uint8_t nonce[kSlotNonceSize] = {};
  nonce[0] = 0x4e;
  // The cast keeps the low eight bits of the index, so nonces differ between slots only for
  // indexes below 256.
  nonce[11] = static_cast<std::uint8_t>(index);
  RecordSlot slot;
  if (!sealRecordSlot(static_cast<std::uint16_t>(index), key, generation, plaintext, nonce, slot)) {
    std::abort();
  }
  return slot;
}

RecordSlot sealRecord(std::size_t index, const BusinessRecord& record, const BusinessKey& key) {
  // The record's own generation goes to the sealer; calling sealSlot directly lets a test pair a
  // plaintext with another one.
  return sealSlot(index, encodePlaintext(record), record.generation, key);
}

void putSlot(Bytes& image, std::size_t index, const RecordSlot& slot) {
  // The copy does not grow |image|, which must already reach the end of slot |index|.
  std::copy(slot.begin(), slot.end(),
            image.begin() + static_cast<std::ptrdiff_t>(index * kRecordSlotSize));
}

Bytes buildRecordImage(const std::vector<BusinessRecord>& records, const BusinessKey& key) {
  Bytes image(kRecordFileSize);
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    // With two records, slots 0 and 1 hold them and the rest get inactive records of generation 0,
    // which are sealed too.
    const BusinessRecord record = index < records.size() ? records[index] : inactiveRecord();
    putSlot(image, index, sealRecord(index, record, key));
  }
  return image;
}

}  // namespace business::testing
