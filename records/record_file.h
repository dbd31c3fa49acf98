#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/business_key_buffer.h"
#include "common/bytes.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"
#include "records/slot_layout.h"

namespace business {

// The record file's name in the data directory, beside the key file.
inline constexpr char kRecordFileName[] = "records.bin";

// loadBusinessRecords reads the record file at |path| whole and decodes it with
// decodeRecordSlots. The file is accepted only as a whole: true means 128 records in slot
// order, every active one valid and no identity repeated. |key| is only read. |facts|, when
// given, says where a failed load stopped.
bool loadBusinessRecords(const std::string& path, const BusinessKey& key,
                         std::vector<BusinessRecord>* records, std::string* errorText,
                         RecordLoadFacts* facts = nullptr);

// The same load for a caller that decides from what happened rather than from a message: the
// facts, whose step is None exactly when the file was accepted.
RecordLoadFacts loadBusinessRecords(const std::string& path, const BusinessKey& key,
                                    std::vector<BusinessRecord>& records);
// loadBusinessRecordsAt is loadBusinessRecords for the record file that is the entry |name| of
// the directory open as |directory|.
bool loadBusinessRecordsAt(int directory, const std::string& name, const BusinessKey& key,
                           std::vector<BusinessRecord>* records, std::string* errorText,
                           RecordLoadFacts* facts = nullptr);

// decodeRecordSlots opens, decodes and checks the 128 slots of a 65536-byte |image| in order
// and stops at the first failure, leaving in |records| the records of the slots before it.
bool decodeRecordSlots(ByteView image, const BusinessKey& key, std::vector<BusinessRecord>* records,
                       std::string* errorText, RecordLoadFacts* facts = nullptr);
RecordLoadFacts decodeRecordSlots(ByteView image, const BusinessKey& key,
                                  std::vector<BusinessRecord>& records);

// openRecordSlot checks the header of the 512-byte |slot| at position |index| and opens its
// seal into |plaintext|, setting |generation| to the header's generation. On failure
// |plaintext| may hold unauthenticated bytes; the caller wipes it on every path.
bool openRecordSlot(ByteView slot, std::size_t index, const BusinessKey& key,
                    std::span<std::uint8_t, kSlotPlaintextSize> plaintext,
                    std::uint32_t* generation, std::string* errorText);

}  // namespace business
