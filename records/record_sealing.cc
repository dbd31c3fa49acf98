#include "records/record_sealing.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/secure_wipe.h"
#include "validation/record_rules.h"

namespace business {
namespace {

// A field of width 32 takes at most 31 bytes, which leaves room for the NUL. An embedded NUL is
// refused because the decoder ends the text at the first NUL and accepts only zeros after it.
bool encodeTextField(const RecordString& value, const TextField& field, MutableByteView out) {
  // The text, its NUL and the zero padding; the buffer is already zero.
  if (value.size() >= field.width || value.find('\0') != std::string::npos) return false;
  std::copy(value.begin(), value.end(), out.begin() + static_cast<std::ptrdiff_t>(field.offset));
  return true;
}

// Packs the areas back to back in the order of layout.lists. Only their lengths have fixed
// offsets, so a reader finds the second area by adding the first length to listAreaOffset.
bool encodeListAreas(const BusinessRecord& record, const PayloadLayout& layout,
                     MutableByteView out) {
  std::size_t offset = layout.listAreaOffset;
  for (const ListField& list : layout.lists) {
    Bytes area;
    if (!encodeStringList(record.*list.field, &area)) return false;
    // What is left for this area. In a native payload the areas end at 204 + 264 = 468; after 100
    // bytes of arguments, offset is 304 and the environment may take 164. offset never passes the
    // end, so the subtraction cannot wrap.
    if (area.size() > layout.listAreaOffset + layout.listCapacity - offset) return false;
    ByteWriter length(out.subspan(list.lengthOffset, 2));
    // The capacity check above keeps the size far below 65536, so the cast loses nothing.
    length.writeU16(static_cast<std::uint16_t>(area.size()));
    std::copy(area.begin(), area.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += area.size();
  }
  return true;
}

}  // namespace

SealFacts encodeSlotPayload(const BusinessRecord& record,
                            std::span<std::uint8_t, kSlotPlaintextSize> out) {
  SealFacts facts;
  std::fill(out.begin(), out.end(), std::uint8_t{0});
  const auto kind = record.apkService ? BusinessRecordKind::ApkService : BusinessRecordKind::Native;
  ByteWriter header(MutableByteView(out).first(kPlaintextHeaderSize));
  header.writeU8(static_cast<std::uint8_t>(kind));
  header.writeU8(record.active ? 1 : 0);
  header.writeU8(record.apkService ? 1 : 0);
  header.writeU8(0);
  header.writeU32(record.generation);
  if (!record.active) return facts;

  facts.failedRule = findBrokenRule(record);
  if (facts.failedRule != RecordRuleStep::None) {
    facts.step = SealStep::RecordRule;
    return facts;
  }
  const PayloadLayout& layout = payloadLayoutFor(record.apkService);
  const bool encoded = std::all_of(layout.textFields.begin(), layout.textFields.end(),
                                   [&](const TextField& field) {
                                     return encodeTextField(record.*field.field, field, out);
                                   }) &&
                       encodeListAreas(record, layout, out);
  if (!encoded) facts.step = SealStep::SlotPayload;
  return facts;
}

bool sealRecordSlot(std::uint16_t index, const BusinessKey& key, std::uint32_t generation,
                    SlotPlaintextView plaintext, ByteView nonce,
                    std::span<std::uint8_t, kRecordSlotSize> slot) {
  // ByteView does not fix its length in the type, and a nonce of another size would shift the
  // header fields after it.
  if (nonce.size() != kSlotNonceSize) return false;
  const MutableByteView whole(slot);
  ByteWriter header(whole.first(kSlotHeaderSize));
  header.writeBytes(kSlotMagic);
  header.writeU8(kSlotFormatVersion);
  header.writeU8(0);
  header.writeU16(index);
  header.writeU32(generation);
  header.writeBytes(nonce);
  header.writeU16(static_cast<std::uint16_t>(kSlotPlaintextSize));
  header.writeZeros(2);

  // The header must be complete by now, since it is authenticated as additional data. The
  // ciphertext goes to bytes 28 to 495 and the tag to 496 to 511.
  GcmContext context = newGcmContext();
  return context && selectAes256Gcm(context, GcmDirection::Seal) &&
         keyGcm(context, GcmDirection::Seal, key, nonce) &&
         finishGcmSeal(context, whole.first(kSlotHeaderSize), plaintext,
                       whole.subspan(kSlotHeaderSize, kSlotPlaintextSize),
                       whole.last(kSlotTagSize));
}

SealFacts sealRecordSlots(const std::vector<BusinessRecord>& records, const BusinessKey& key,
                          Bytes& image) {
  SealFacts found;
  if (records.size() != kRecordSlotCount) {
    found.step = SealStep::ListSize;
    return found;
  }
  image.assign(kRecordFileSize, 0);
  SlotPlaintext plaintext{};
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    const BusinessRecord& record = records[index];
    std::uint8_t nonce[kSlotNonceSize];
    found = encodeSlotPayload(record, plaintext);
    const bool drawn = !found.failed() && randomBytes(nonce);
    const bool sealed =
        drawn &&
        sealRecordSlot(
            static_cast<std::uint16_t>(index), key, record.generation, plaintext, nonce,
            MutableByteView(image).subspan(index * kRecordSlotSize).first<kRecordSlotSize>());
    secureWipeContents(plaintext);
    found.slot = index;
    if (!found.failed() && !drawn) found.step = SealStep::Nonce;
    if (!found.failed() && !sealed) found.step = SealStep::Seal;
    if (found.failed()) return found;
  }
  return {};
}

}  // namespace business
