#include "validation/duplicate_identities.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/support/record_fixtures.h"
#include "validation/record_rules.h"

namespace business {
namespace {

using testing::inactiveRecord;

constexpr char kDuplicate[] = "business record set contains a duplicate identity";

BusinessRecord nativeRecord(std::string identifier, std::string name, std::string path) {
  BusinessRecord record = testing::sampleNativeRecord();
  record.identifier = std::move(identifier);
  record.nativeName = std::move(name);
  record.nativePath = std::move(path);
  return record;
}

BusinessRecord apkRecord(std::string identifier, std::string package) {
  BusinessRecord record = testing::sampleApkServiceRecord();
  record.identifier = std::move(identifier);
  record.apkPackage = std::move(package);
  return record;
}

TEST(CheckDuplicateIdentitiesTest, Cases) {
  BusinessRecord inactiveCopy = nativeRecord("one", "one", "bin/one");
  inactiveCopy.active = false;
  BusinessRecord invalid = nativeRecord("bad", "bad", "/abs");

  const struct {
    const char* name;
    std::vector<BusinessRecord> records;
    const char* message;  // nullptr: no duplicate
  } kCases[] = {
      {"empty list", {}, nullptr},
      {"inactive records sharing every field", {inactiveRecord(), inactiveRecord()}, nullptr},
      {"distinct records",
       {nativeRecord("one", "one", "bin/one"), apkRecord("two", "com.example.two"),
        nativeRecord("three", "three", "bin/three")},
       nullptr},
      {"repeated identifier",
       {nativeRecord("one", "a", "bin/a"), apkRecord("one", "com.example.b")},
       kDuplicate},
      {"native name equals APK package",
       {nativeRecord("one", "x.y.z", "bin/a"), apkRecord("two", "x.y.z")},
       kDuplicate},
      {"APK package equals native name",
       {apkRecord("two", "x.y.z"), nativeRecord("one", "x.y.z", "bin/a")},
       kDuplicate},
      {"same file name under two directories",
       {nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "tools/worker")},
       kDuplicate},
      {"bare file name against a nested one",
       {nativeRecord("one", "a", "worker"), nativeRecord("two", "b", "tools/worker")},
       kDuplicate},
      {"file name prefix",
       {nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "bin/worker2")},
       nullptr},
      {"directory equals file name",
       {nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "worker/bin")},
       nullptr},
      {"identifiers differing in case",
       {nativeRecord("Alpha", "a", "bin/a"), nativeRecord("alpha", "b", "bin/b")},
       nullptr},
      {"active and inactive copies",
       {nativeRecord("one", "one", "bin/one"), inactiveCopy},
       nullptr},
      {"identifier equal to another's name",
       {nativeRecord("one", "two", "bin/a"), nativeRecord("two", "three", "bin/b")},
       nullptr},
      {"APK records sharing class and hex values",
       {apkRecord("one", "com.example.one"), apkRecord("two", "com.example.two")},
       nullptr},
      {"invalid record first wins over a later duplicate",
       {nativeRecord("one", "a", "bin/a"), invalid, nativeRecord("one", "c", "bin/c")},
       "native business record identity is invalid"},
      {"duplicate first wins over a later invalid record",
       {nativeRecord("one", "a", "bin/a"), nativeRecord("one", "c", "bin/c"), invalid},
       kDuplicate},
  };
  for (const auto& c : kCases) {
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
    if (repeated) return kDuplicate;
  }
  return "";
}

// Random short lists drawn from a few values, so that keys repeat within and across the three
// sets and some records are invalid or inactive: the verdict and the message must be the
// walk's.
TEST(CheckDuplicateIdentitiesTest, AgreesWithAWalkInListOrder) {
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
    duplicates += expected == kDuplicate;
    invalid += !expected.empty() && expected != kDuplicate;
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
