#include "records/record_file.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "common/phase_marks.h"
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

// Checks the header of the slot at |index| and opens its seal with |opener|, which is keyed with
// |key| when a slot first gets past its header checks and then serves every later slot. Keying
// there, rather than before the first slot, keeps a bad first header reported as such. Returns
// the step that failed, or None.
RecordLoadStep openSlotWith(ByteView slot, std::size_t index, const BusinessKey& key,
                            GcmOpener& opener,
                            std::span<std::uint8_t, kSlotPlaintextSize> plaintext,
                            std::uint32_t& generation) {
  ByteView header;
  ByteView ciphertext;
  ByteView tag;
  ByteReader reader(slot);
  SlotHeader fields;
  if (slot.size() != kRecordSlotSize || !reader.readBytes(kSlotHeaderSize, &header) ||
      !reader.readBytes(kSlotPlaintextSize, &ciphertext) || !reader.readBytes(kSlotTagSize, &tag) ||
      !readSlotHeader(header, &fields) || !isValidSlotHeader(fields, index)) {
    return RecordLoadStep::SlotHeader;
  }
  if (!opener) opener = newGcmOpener(key);
  if (!opener || !openGcm(opener, fields.nonce, header, ciphertext, tag, plaintext)) {
    return RecordLoadStep::SlotAuthentication;
  }
  generation = fields.generation;
  return RecordLoadStep::None;
}

// openRecordImage with the arena the records' strings and lists go to, and the list by pointer
// for the operations that may be given none. When the arena keeps the image, the strings of
// each slot take the bytes of the slots opened before.
RecordLoadFacts decodeSlotsInto(ByteView image, const BusinessKey& key, const RecordArenaRef& arena,
                                std::vector<BusinessRecord>* records) {
  RecordLoadFacts found;
  if (records == nullptr || image.size() != kRecordFileSize) {
    found.step = RecordLoadStep::ImageSize;
    return found;
  }
  records->clear();
  records->reserve(kRecordSlotCount);

  SlotPlaintext plaintext;  // written whole by each opening, wiped after each slot
  const PlaintextWiper wiper{plaintext};
  GcmOpener opener;  // one key schedule for the whole file
  BUSINESS_PHASE(kPhaseSlotLoop);
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    BUSINESS_PHASE_SPLIT(kPhaseSlotOpen);
    found.slot = index;
    ByteView slot;
    sliceAt(image, index * kRecordSlotSize, kRecordSlotSize, &slot);
    std::uint32_t headerGeneration = 0;
    found.step = openSlotWith(slot, index, key, opener, plaintext, headerGeneration);
    if (found.failed()) return found;
    arena.get()->recycleImageUpTo((index + 1) * kRecordSlotSize);
    // Decoded in place, as the list's next record; a rejected slot's record is taken off again,
    // so that the list holds exactly the records of the slots before it.
    BUSINESS_PHASE_SPLIT(kPhaseSlotRest);
    BusinessRecord& record = records->emplace_back(arena);
    BUSINESS_PHASE_SPLIT(kPhaseSlotDecode);
    const RecordLoadFacts decoded = readSlotPayload(plaintext, record);
    BUSINESS_PHASE_SPLIT(kPhaseSlotRest);
    secureZero(plaintext.data(), plaintext.size());
    if (decoded.failed()) {
      found = decoded;
      found.slot = index;
      records->pop_back();
      return found;
    }
    if (headerGeneration != record.generation) {
      found.step = RecordLoadStep::GenerationMismatch;
      records->pop_back();
      return found;
    }
  }
  BUSINESS_PHASE(kPhaseDuplicates);
  const DuplicateCheckFacts duplicates = findIdentityFault(*records);
  switch (duplicates.step) {
    case DuplicateCheckStep::None:
      return {};
    case DuplicateCheckStep::RecordRule:
      found.step = RecordLoadStep::RecordRule;
      found.failedRule = duplicates.failedRule;
      break;
    case DuplicateCheckStep::DuplicateIdentity:
      found.step = RecordLoadStep::DuplicateIdentity;
      break;
  }
  found.slot = duplicates.record;
  return found;
}

// Reads the record file |file| whole and decodes it, into |records| when given.
RecordLoadFacts loadRecordsInto(const FileAt& file, const BusinessKey& key,
                                std::vector<BusinessRecord>* records) {
  RecordLoadFacts found;
  UniqueFd fd;
  const FileOpenFacts opened =
      openRegularFileForReading(file, kRecordFileSize, kRecordFileSize, fd);
  switch (opened.step) {
    case FileOpenStep::None:
      break;
    case FileOpenStep::Open:
      found.step = RecordLoadStep::Open;
      found.file = opened.file;
      return found;
    case FileOpenStep::TypeOrSize:
      found.step = RecordLoadStep::TypeOrSize;
      found.file = opened.file;
      return found;
  }
  // Not zero-filled: the read overwrites all of it, or the load ends.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kRecordFileSize);
  const MutableByteView image(buffer.get(), kRecordFileSize);
  errno = 0;  // a file that ends early sets none
  const bool complete = readFully(fd.get(), image);
  const int readError = errno;
  fd.reset();
  if (!complete) {
    found.step = RecordLoadStep::Read;
    found.file = {readError, 0, 0};
    return found;
  }
  // The records' arena keeps the image, whose opened slots then hold the records' strings.
  const RecordArenaRef arena = RecordArenaRef::make();
  arena.get()->keepImage(std::move(buffer), kRecordFileSize);
  return decodeSlotsInto(image, key, arena, records);
}

}  // namespace

RecordLoadFacts unsealRecordSlot(ByteView slot, std::size_t index, const BusinessKey& key,
                                 std::span<std::uint8_t, kSlotPlaintextSize> plaintext,
                                 std::uint32_t& generation) {
  GcmOpener opener;
  RecordLoadFacts facts;
  facts.step = openSlotWith(slot, index, key, opener, plaintext, generation);
  if (facts.failed()) facts.slot = index;
  return facts;
}

bool openRecordSlot(ByteView slot, std::size_t index, const BusinessKey& key,
                    std::span<std::uint8_t, kSlotPlaintextSize> plaintext,
                    std::uint32_t* generation, std::string* errorText) {
  const RecordLoadFacts facts = unsealRecordSlot(slot, index, key, plaintext, *generation);
  writeRecordLoadMessage(facts, errorText);
  return !facts.failed();
}

RecordLoadFacts openRecordImage(ByteView image, const BusinessKey& key,
                                std::vector<BusinessRecord>& records) {
  // The strings and lists of the file's records, in one arena that the records keep alive.
  return decodeSlotsInto(image, key, RecordArenaRef::make(), &records);
}

bool decodeRecordSlots(ByteView image, const BusinessKey& key, std::vector<BusinessRecord>* records,
                       std::string* errorText) {
  const RecordLoadFacts facts = decodeSlotsInto(image, key, RecordArenaRef::make(), records);
  writeRecordLoadMessage(facts, errorText);
  return !facts.failed();
}

RecordLoadFacts loadBusinessRecordsAt(const FileAt& file, const BusinessKey& key,
                                      std::vector<BusinessRecord>& records) {
  return loadRecordsInto(file, key, &records);
}

bool loadBusinessRecords(const std::string& path, const BusinessKey& key,
                         std::vector<BusinessRecord>* records, std::string* errorText) {
  const RecordLoadFacts facts = loadRecordsInto(FileAt::path(path), key, records);
  writeRecordLoadMessage(facts, errorText);
  return !facts.failed();
}

}  // namespace business
