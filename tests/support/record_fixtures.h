#pragma once

// Valid records and sealed stores for tests, built with the library's own encoder and sealer
// under kTestBusinessKey. Every slot nonce is derived from the slot index, so stores are
// reproducible.

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/business_key_buffer.h"
#include "common/bytes.h"
#include "model/business_record.h"
#include "records/slot_layout.h"
#include "tests/support/test_keys.h"

namespace business {

// How GoogleTest shows a record's strings and lists in a failure: as quoted text.
inline void PrintTo(const RecordString& value, std::ostream* out) {
  *out << '"' << value.view() << '"';
}
inline void PrintTo(const StringList& list, std::ostream* out) {
  *out << '{';
  for (const RecordString& entry : list) {
    if (&entry != list.begin()) *out << ", ";
    PrintTo(entry, out);
  }
  *out << '}';
}

}  // namespace business

namespace business::testing {

// A record's string list from any strings: listOf({"A=" + std::string(254, 'x'), "B="}).
inline StringList listOf(std::initializer_list<std::string_view> entries) {
  StringList list;
  for (const std::string_view entry : entries) list.emplace_back(entry);
  return list;
}

// identifier "svc", nativeName "a", nativePath "bin/a", generation 7, arguments {"-q"},
// environment {"A=1"}: the fingerprint's worked example.
BusinessRecord sampleNativeRecord();
// identifier "push", package "com.example.push", class ".PushService", name "pusher".
BusinessRecord sampleApkServiceRecord();
BusinessRecord inactiveRecord(std::uint32_t generation = 0, bool apkService = false);

SlotPlaintext encodePlaintext(const BusinessRecord& record);  // aborts if it cannot
RecordSlot sealSlot(std::size_t index, const SlotPlaintext& plaintext, std::uint32_t generation,
                    const BusinessKey& key = kTestBusinessKey);
RecordSlot sealRecord(std::size_t index, const BusinessRecord& record,
                      const BusinessKey& key = kTestBusinessKey);

// A 65536-byte record file holding |records| in slots 0, 1, ...; the other slots inactive.
Bytes buildRecordImage(const std::vector<BusinessRecord>& records,
                       const BusinessKey& key = kTestBusinessKey);
void putSlot(Bytes& image, std::size_t index, const RecordSlot& slot);

}  // namespace business::testing
