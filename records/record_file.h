#pragma once

// The record file loader: the whole 65536-byte file read, its 128 slots opened, decoded and
// checked in order, the first failure rejecting the file. Each operation has a core that returns
// the facts of the load and a form that words them in the error text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/business_key_buffer.h"
#include "common/bytes.h"
#include "common/file_io.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"
#include "records/slot_layout.h"

namespace business {

// The record file's name in the data directory, beside the key file.
inline constexpr char kRecordFileName[] = "records.bin";

// loadBusinessRecordsAt reads the record file |file| whole and decodes it as openRecordImage
// does. The file is accepted only as a whole: None means 128 records in slot order, every
// active one valid and no identity repeated. |key| is only read. |records| is untouched when the
// file cannot be opened or read in full.
RecordLoadFacts loadBusinessRecordsAt(const FileAt& file, const BusinessKey& key,
                                      std::vector<BusinessRecord>& records);

// loadBusinessRecords is loadBusinessRecordsAt for the path |path|, its facts worded by
// writeRecordLoadMessage. With no list, a file that is read in full is refused as an image of
// the wrong size.
bool loadBusinessRecords(const std::string& path, const BusinessKey& key,
                         std::vector<BusinessRecord>* records, std::string* errorText);

// openRecordImage opens, decodes and checks the 128 slots of a 65536-byte |image| in order and
// stops at the first failure, leaving in |records| the records of the slots before it.
RecordLoadFacts openRecordImage(ByteView image, const BusinessKey& key,
                                std::vector<BusinessRecord>& records);

// decodeRecordSlots is openRecordImage with its facts worded by writeRecordLoadMessage; no list
// is refused as an image of the wrong size.
bool decodeRecordSlots(ByteView image, const BusinessKey& key, std::vector<BusinessRecord>* records,
                       std::string* errorText);

// unsealRecordSlot checks the header of the 512-byte |slot| at position |index| and opens its
// seal into |plaintext|, setting |generation| to the header's generation. The facts' step is
// SlotHeader or SlotAuthentication when it fails (their slot is |index|); |plaintext| may then
// hold unauthenticated bytes. The caller wipes it on every path.
RecordLoadFacts unsealRecordSlot(ByteView slot, std::size_t index, const BusinessKey& key,
                                 std::span<std::uint8_t, kSlotPlaintextSize> plaintext,
                                 std::uint32_t& generation);

// openRecordSlot is unsealRecordSlot with its facts worded by writeRecordLoadMessage.
bool openRecordSlot(ByteView slot, std::size_t index, const BusinessKey& key,
                    std::span<std::uint8_t, kSlotPlaintextSize> plaintext,
                    std::uint32_t* generation, std::string* errorText);

}  // namespace business
