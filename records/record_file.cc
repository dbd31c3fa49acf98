#include "records/record_file.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/error_text.h"
#include "common/file_io.h"
#include "common/secure_wipe.h"
#include "records/slot_payload.h"
#include "validation/duplicate_identities.h"

namespace business {
namespace {

struct SlotHeader {
  ByteView magic;
  std::uint8_t version = 0;
  std::uint8_t reserved5 = 0;
  std::uint16_t index = 0;
  std::uint32_t generation = 0;
  ByteView nonce;
  std::uint16_t plaintextLength = 0;
  std::uint8_t reserved26 = 0;
  std::uint8_t reserved27 = 0;
};

bool readSlotHeader(ByteView header, SlotHeader* out) {
  ByteReader reader(header);
  return reader.readBytes(kSlotMagic.size(), &out->magic) && reader.readU8(&out->version) &&
         reader.readU8(&out->reserved5) && reader.readU16(&out->index) &&
         reader.readU32(&out->generation) && reader.readBytes(kSlotNonceSize, &out->nonce) &&
         reader.readU16(&out->plaintextLength) && reader.readU8(&out->reserved26) &&
         reader.readU8(&out->reserved27) && reader.empty();
}

bool isValidSlotHeader(const SlotHeader& header, std::size_t index) {
  return std::ranges::equal(header.magic, kSlotMagic) && header.version == kSlotFormatVersion &&
         header.reserved5 == 0 && header.index == index &&
         header.plaintextLength == kSlotPlaintextSize && header.reserved26 == 0 &&
         header.reserved27 == 0;
}

// Wipes a slot plaintext buffer when it goes out of scope, whichever way the load ends.
struct PlaintextWiper {
  SlotPlaintext& plaintext;
  ~PlaintextWiper() { secureZero(plaintext.data(), plaintext.size()); }
};

}  // namespace

bool openRecordSlot(ByteView slot, std::size_t index, const BusinessKey& key,
                    std::span<std::uint8_t, kSlotPlaintextSize> plaintext,
                    std::uint32_t* generation, std::string* errorText) {
  ByteView header;
  ByteView ciphertext;
  ByteView tag;
  ByteReader reader(slot);
  SlotHeader fields;
  if (slot.size() != kRecordSlotSize || !reader.readBytes(kSlotHeaderSize, &header) ||
      !reader.readBytes(kSlotPlaintextSize, &ciphertext) || !reader.readBytes(kSlotTagSize, &tag) ||
      !readSlotHeader(header, &fields) || !isValidSlotHeader(fields, index)) {
    setErrorText(errorText, "business slot header is invalid");
    return false;
  }
  GcmContext context = newGcmContext();
  const bool opened = context && selectAes256Gcm(context, GcmDirection::Open) &&
                      keyGcm(context, GcmDirection::Open, key, fields.nonce) &&
                      finishGcmOpen(context, header, ciphertext, tag, plaintext);
  if (!opened) {
    setErrorText(errorText, "business slot authentication failed");
    return false;
  }
  *generation = fields.generation;
  return true;
}

bool decodeRecordSlots(ByteView image, const BusinessKey& key, std::vector<BusinessRecord>* records,
                       std::string* errorText) {
  if (records == nullptr || image.size() != kRecordFileSize) {
    setErrorText(errorText, "business record file must be exactly 65536 bytes");
    return false;
  }
  records->clear();
  records->reserve(kRecordSlotCount);

  SlotPlaintext plaintext{};
  const PlaintextWiper wiper{plaintext};
  BusinessRecord working;
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    ByteView slot;
    sliceAt(image, index * kRecordSlotSize, kRecordSlotSize, &slot);
    std::uint32_t headerGeneration = 0;
    if (!openRecordSlot(slot, index, key, plaintext, &headerGeneration, errorText)) return false;
    const bool accepted = decodeSlotPayload(plaintext, &working, errorText);
    secureZero(plaintext.data(), plaintext.size());
    if (!accepted) return false;
    if (headerGeneration != working.generation) {
      setErrorTextIfEmpty(errorText, "business slot generation mismatch");
      return false;
    }
    // Moved rather than copied: the list ends up holding the same record either way.
    records->push_back(std::move(working));
    working = BusinessRecord{};
  }
  return checkDuplicateIdentities(*records, errorText);
}

bool loadBusinessRecords(const std::string& path, const BusinessKey& key,
                         std::vector<BusinessRecord>* records, std::string* errorText) {
  UniqueFd fd;
  struct stat status {};
  switch (openRegularFileForReading(path, kRecordFileSize, kRecordFileSize, &fd, &status)) {
    case FileOpenStatus::Opened:
      break;
    case FileOpenStatus::OpenFailed:
      setErrorText(errorText, errnoMessage("open business record"));
      return false;
    case FileOpenStatus::InvalidTypeOrSize:
      setErrorText(errorText, "business record file has invalid type or size");
      return false;
  }
  Bytes image(kRecordFileSize);
  const bool complete = readFully(fd.get(), image);
  fd.reset();
  if (!complete) {
    setErrorText(errorText, "business record read was truncated");
    return false;
  }
  return decodeRecordSlots(image, key, records, errorText);
}

}  // namespace business
