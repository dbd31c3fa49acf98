#include "records/record_file.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/error_text.h"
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
// there, rather than before the first slot, keeps a bad first header reported as such.
bool openSlotWith(ByteView slot, std::size_t index, const BusinessKey& key, GcmOpener* opener,
                  std::span<std::uint8_t, kSlotPlaintextSize> plaintext, std::uint32_t* generation,
                  std::string* errorText, RecordLoadStep* failedStep) {
  ByteView header;
  ByteView ciphertext;
  ByteView tag;
  ByteReader reader(slot);
  SlotHeader fields;
  if (slot.size() != kRecordSlotSize || !reader.readBytes(kSlotHeaderSize, &header) ||
      !reader.readBytes(kSlotPlaintextSize, &ciphertext) || !reader.readBytes(kSlotTagSize, &tag) ||
      !readSlotHeader(header, &fields) || !isValidSlotHeader(fields, index)) {
    setErrorText(errorText, kSlotHeaderInvalid);
    if (failedStep != nullptr) *failedStep = RecordLoadStep::SlotHeader;
    return false;
  }
  if (!*opener) *opener = newGcmOpener(key);
  if (!*opener || !openGcm(*opener, fields.nonce, header, ciphertext, tag, plaintext)) {
    setErrorText(errorText, kSlotAuthenticationFailed);
    if (failedStep != nullptr) *failedStep = RecordLoadStep::SlotAuthentication;
    return false;
  }
  *generation = fields.generation;
  return true;
}

}  // namespace

bool openRecordSlot(ByteView slot, std::size_t index, const BusinessKey& key,
                    std::span<std::uint8_t, kSlotPlaintextSize> plaintext,
                    std::uint32_t* generation, std::string* errorText) {
  GcmOpener opener;
  return openSlotWith(slot, index, key, &opener, plaintext, generation, errorText, nullptr);
}

namespace {

// decodeRecordSlots with the arena the records' strings and lists go to. When the arena keeps
// the image, the strings of each slot take the bytes of the slots opened before.
bool decodeSlotsInto(ByteView image, const BusinessKey& key, const RecordArenaRef& arena,
                     std::vector<BusinessRecord>* records, std::string* errorText,
                     RecordLoadFacts* facts) {
  RecordLoadFacts ignored;
  RecordLoadFacts& found = facts != nullptr ? *facts : ignored;
  found = {};
  if (records == nullptr || image.size() != kRecordFileSize) {
    setErrorText(errorText, kRecordImageSizeInvalid);
    found.step = RecordLoadStep::ImageSize;
    return false;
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
    if (!openSlotWith(slot, index, key, &opener, plaintext, &headerGeneration, errorText,
                      &found.step)) {
      return false;
    }
    arena.get()->recycleImageUpTo((index + 1) * kRecordSlotSize);
    // Decoded in place, as the list's next record; a rejected slot's record is taken off again,
    // so that the list holds exactly the records of the slots before it.
    BUSINESS_PHASE_SPLIT(kPhaseSlotRest);
    BusinessRecord& record = records->emplace_back(arena);
    BUSINESS_PHASE_SPLIT(kPhaseSlotDecode);
    const bool accepted =
        decodeSlotPayload(plaintext, &record, errorText, &found.step, &found.failedRule);
    BUSINESS_PHASE_SPLIT(kPhaseSlotRest);
    secureZero(plaintext.data(), plaintext.size());
    if (!accepted) {
      records->pop_back();
      return false;
    }
    if (headerGeneration != record.generation) {
      setErrorTextIfEmpty(errorText, kSlotGenerationMismatch);
      found.step = RecordLoadStep::GenerationMismatch;
      records->pop_back();
      return false;
    }
  }
  BUSINESS_PHASE(kPhaseDuplicates);
  DuplicateCheckFacts duplicates;
  if (checkDuplicateIdentities(*records, errorText, &duplicates)) return true;
  if (duplicates.invalidRecord) {
    found.step = RecordLoadStep::RecordRule;
    found.slot = *duplicates.invalidRecord;
    found.failedRule = duplicates.failedStep;
  } else {
    found.step = RecordLoadStep::DuplicateIdentity;
    found.slot = duplicates.duplicate ? duplicates.duplicate->later : 0;
  }
  return false;
}

// Reads the record file that |open| opens (as openRegularFileForReading does, by path or through
// a directory descriptor) whole and decodes it.
template <typename Open>
bool loadRecordsWith(const Open& open, const BusinessKey& key, std::vector<BusinessRecord>* records,
                     std::string* errorText, RecordLoadFacts* facts) {
  const auto fail = [&](RecordLoadStep step, std::string_view message, RefusedFile file) {
    setErrorText(errorText, message);
    if (facts != nullptr) *facts = {step, file, 0, RecordRuleStep::None};
    return false;
  };
  UniqueFd fd;
  const FileOpenFacts opened = open(fd);
  switch (opened.step) {
    case FileOpenStep::None:
      break;
    case FileOpenStep::Open:
      return fail(RecordLoadStep::Open, errnoMessage(kOpenBusinessRecord, opened.file.error),
                  opened.file);
    case FileOpenStep::TypeOrSize:
      return fail(RecordLoadStep::TypeOrSize, kRecordTypeOrSizeInvalid, opened.file);
  }
  // Not zero-filled: the read overwrites all of it, or the load ends.
  auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kRecordFileSize);
  const MutableByteView image(buffer.get(), kRecordFileSize);
  errno = 0;  // a file that ends early sets none
  const bool complete = readFully(fd.get(), image);
  const int readError = errno;
  fd.reset();
  if (!complete) return fail(RecordLoadStep::Read, kRecordReadTruncated, {readError, 0, 0});
  // The records' arena keeps the image, whose opened slots then hold the records' strings.
  const RecordArenaRef arena = RecordArenaRef::make();
  arena.get()->keepImage(std::move(buffer), kRecordFileSize);
  return decodeSlotsInto(image, key, arena, records, errorText, facts);
}

}  // namespace

bool decodeRecordSlots(ByteView image, const BusinessKey& key, std::vector<BusinessRecord>* records,
                       std::string* errorText, RecordLoadFacts* facts) {
  // The strings and lists of the file's records, in one arena that the records keep alive.
  return decodeSlotsInto(image, key, RecordArenaRef::make(), records, errorText, facts);
}

bool loadBusinessRecords(const std::string& path, const BusinessKey& key,
                         std::vector<BusinessRecord>* records, std::string* errorText,
                         RecordLoadFacts* facts) {
  const auto open = [&path](UniqueFd& fd) {
    return openRegularFileForReading(FileAt::path(path), kRecordFileSize, kRecordFileSize, fd);
  };
  return loadRecordsWith(open, key, records, errorText, facts);
}

bool loadBusinessRecordsAt(int directory, const std::string& name, const BusinessKey& key,
                           std::vector<BusinessRecord>* records, std::string* errorText,
                           RecordLoadFacts* facts) {
  const auto open = [directory, &name](UniqueFd& fd) {
    return openRegularFileForReading({directory, name}, kRecordFileSize, kRecordFileSize, fd);
  };
  return loadRecordsWith(open, key, records, errorText, facts);
}

RecordLoadFacts loadBusinessRecords(const std::string& path, const BusinessKey& key,
                                    std::vector<BusinessRecord>& records) {
  RecordLoadFacts facts;
  loadBusinessRecords(path, key, &records, nullptr, &facts);
  return facts;
}

RecordLoadFacts decodeRecordSlots(ByteView image, const BusinessKey& key,
                                  std::vector<BusinessRecord>& records) {
  RecordLoadFacts facts;
  decodeRecordSlots(image, key, &records, nullptr, &facts);
  return facts;
}

}  // namespace business
