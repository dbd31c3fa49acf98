#include "validation/duplicate_identities.h"

#include <gtest/gtest.h>

#include "tests/support/record_fixtures.h"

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

}  // namespace
}  // namespace business
