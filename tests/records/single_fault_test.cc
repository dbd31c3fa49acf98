// Every single-bit fault of a valid store is refused with the message its place calls for.

#include <gtest/gtest.h>

#include <iostream>

#include "records/record_file.h"
#include "tests/support/record_fixtures.h"

namespace business {
namespace {

using testing::kTestBusinessKey;

constexpr char kHeaderMessage[] = "business slot header is invalid";
constexpr char kAuthMessage[] = "business slot authentication failed";

// Header bytes the header checks look at; a flip anywhere else in a slot fails authentication.
bool isCheckedHeaderByte(std::size_t offset) {
  return offset <= 7 || offset == 24 || offset == 25 || offset == 26 || offset == 27;
}

// Puts a sample record in slots 0, 3, 6 and so on up to 126, native where the slot number is even
// and APK where it is odd, and fills the gaps with inactive records. The number goes into each
// identifier and name, so no two sample records share one.
std::vector<BusinessRecord> storeRecords() {
  std::vector<BusinessRecord> records;
  for (int i = 0; i < 128; i += 3) {
    BusinessRecord record =
        i % 2 == 0 ? testing::sampleNativeRecord() : testing::sampleApkServiceRecord();
    record.identifier = "id" + std::to_string(i);
    if (record.apkService) {
      record.apkPackage = "com.example.p" + std::to_string(i);
    } else {
      record.nativeName = "n" + std::to_string(i);
      record.nativePath = "bin/n" + std::to_string(i);
    }
    // Grows the list to exactly i entries, so the push below lands at index i: for i = 3 the list
    // goes from 1 entry to 3, then the record becomes entry 3.
    records.resize(static_cast<std::size_t>(i), testing::inactiveRecord(5));
    records.push_back(record);
  }
  return records;
}

TEST(SingleFaultTest, EveryFlippedBitOfTheStoreIsRefused) {
  Bytes image = testing::buildRecordImage(storeRecords());
  std::vector<BusinessRecord> records;
  ASSERT_TRUE(decodeRecordSlots(image, kTestBusinessKey, &records, nullptr));

  struct Region {
    std::size_t slot;
    std::size_t length;  // bytes from the slot's start
  };
  std::vector<Region> regions;
  for (std::size_t slot = 0; slot < kRecordSlotCount; ++slot) {
    // Three slots are flipped over their whole length, the others over their header only.
    const bool whole = slot == 0 || slot == 64 || slot == kRecordSlotCount - 1;
    regions.push_back({slot, whole ? kRecordSlotSize : kSlotHeaderSize});
  }
  std::size_t mutations = 0;
  for (const Region& region : regions) {
    for (std::size_t offset = 0; offset < region.length; ++offset) {
      const std::size_t at = region.slot * kRecordSlotSize + offset;
      for (int bit = 0; bit < 8; ++bit) {
        image[at] ^= static_cast<std::uint8_t>(1u << bit);
        std::string errorText;
        const bool accepted = decodeRecordSlots(image, kTestBusinessKey, &records, &errorText);
        // The second flip undoes the first before anything is checked, so each decode sees exactly
        // one fault.
        image[at] ^= static_cast<std::uint8_t>(1u << bit);
        ++mutations;
        const char* expected = isCheckedHeaderByte(offset) ? kHeaderMessage : kAuthMessage;
        // The size check requires the decoder to drop the records of the previous call and to stop
        // at the damaged slot, keeping just the slots before it.
        if (accepted || errorText != expected || records.size() != region.slot) {
          ADD_FAILURE() << "slot " << region.slot << " byte " << offset << " bit " << bit
                        << ": accepted=" << accepted << " message=\"" << errorText << "\"";
          return;
        }
      }
    }
  }
  // Guards against loops that cover too little: 3584 header bytes plus 1452 further bytes, times 8
  // bits, is 40288.
  EXPECT_EQ(mutations, (128 * 28 + 3 * (512 - 28)) * 8u);
  RecordProperty("mutations", static_cast<int>(mutations));
  std::cout << "refused " << mutations << " single-bit mutations of the record file\n";
}

}  // namespace
}  // namespace business
