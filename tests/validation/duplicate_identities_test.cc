#include "validation/duplicate_identities.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/validation/validation_cases.h"
#include "validation/record_rules.h"

namespace business {
namespace {

using testing::apkRecord;
using testing::kDuplicateMessage;
using testing::nativeRecord;

TEST(CheckDuplicateIdentitiesTest, Cases) {
  for (const auto& c : testing::duplicateIdentityCases()) {
    SCOPED_TRACE(c.name);
    std::string errorText = "stale";
    EXPECT_EQ(checkDuplicateIdentities(c.records, &errorText), c.message == nullptr);
    EXPECT_EQ(errorText, c.message == nullptr ? "stale" : c.message);
    EXPECT_EQ(checkDuplicateIdentities(c.records, nullptr), c.message == nullptr);
  }
}

// The check as a walk in list order that keeps every key seen in a set: the first record that
// fails validation or repeats a key decides. Returns the message, or nothing for a good list.
std::string walkInListOrder(const std::vector<BusinessRecord>& records) {
  std::set<std::string> identifiers;
  std::set<std::string> names;
  std::set<std::string> fileNames;
  for (const BusinessRecord& record : records) {
    std::string message;
    if (!validateBusinessRecord(record, &message)) return message;
    if (!record.active) continue;
    bool repeated = !identifiers.insert(record.identifier).second;
    if (record.apkService) {
      repeated |= !names.insert(record.apkPackage).second;
    } else {
      const std::size_t slash = record.nativePath.rfind('/');
      repeated |= !names.insert(record.nativeName).second;
      repeated |= !fileNames.insert(record.nativePath.substr(slash + 1)).second;
    }
    if (repeated) return kDuplicateMessage;
  }
  return "";
}

// Random short lists drawn from a few values, so that keys repeat within and across the three
// sets and some records are invalid or inactive: the verdict and the message must be the
// walk's.
TEST(CheckDuplicateMessageIdentitiesTest, AgreesWithAWalkInListOrder) {
  std::mt19937 random(20240607);
  const auto pick = [&random](const std::vector<std::string>& values) {
    return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
  };
  const std::vector<std::string> kIdentifiers = {"one", "two", "three", "x.y.z"};
  const std::vector<std::string> kNames = {"x.y.z", "a.b.c", "worker", "three"};
  const std::vector<std::string> kPaths = {"bin/worker", "worker", "bin/w2", "w2/worker", "/abs"};
  int good = 0;
  int duplicates = 0;
  int invalid = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<BusinessRecord> records(std::uniform_int_distribution<std::size_t>(0, 8)(random));
    for (BusinessRecord& record : records) {
      record = random() % 2 == 0 ? apkRecord(pick(kIdentifiers), pick(kNames))
                                 : nativeRecord(pick(kIdentifiers), pick(kNames), pick(kPaths));
      record.active = random() % 5 != 0;
    }
    const std::string expected = walkInListOrder(records);
    good += expected.empty();
    duplicates += expected == kDuplicateMessage;
    invalid += !expected.empty() && expected != kDuplicateMessage;
    std::string errorText = "stale";
    SCOPED_TRACE(round);
    EXPECT_EQ(checkDuplicateIdentities(records, &errorText), expected.empty());
    EXPECT_EQ(errorText, expected.empty() ? "stale" : expected);
  }
  // The draws must reach every outcome for the comparison to mean anything.
  EXPECT_GT(good, 300);
  EXPECT_GT(duplicates, 300);
  EXPECT_GT(invalid, 300);
}

}  // namespace
}  // namespace business
