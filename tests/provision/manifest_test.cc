#include "tools/provision/manifest.h"

#include <gtest/gtest.h>

#include "records/slot_layout.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

std::vector<BusinessRecord> parsed(std::string_view text) {
  std::vector<BusinessRecord> slots;
  std::string message;
  EXPECT_TRUE(parseManifest(text, &slots, &message)) << message;
  return slots;
}

TEST(ManifestTest, ParsesRecordsIntoTheirSlots) {
  const auto slots = parsed(R"({"records": [
    {"slot": 3, "kind": "native", "generation": 7, "identifier": "svc", "nativeName": "a",
     "nativePath": "bin/a", "arguments": ["-q"], "environment": ["A=1"]},
    {"slot": 127, "active": false, "kind": "apkService", "generation": 4294967295}]})");
  ASSERT_EQ(slots.size(), kRecordSlotCount);
  EXPECT_EQ(slots[3], testing::sampleNativeRecord());
  EXPECT_EQ(slots[127], testing::inactiveRecord(4294967295u, true));
  EXPECT_EQ(slots[0], BusinessRecord{});
}

TEST(ManifestTest, StringsAreTheirUtf8Bytes) {
  const auto slots = parsed(R"({"records": [{"slot": 0, "kind": "native", "identifier": "x",
    "nativeName": "x", "nativePath": "x", "arguments": ["caf\u00e9", "a\u0000b"]}]})");
  EXPECT_EQ(slots[0].arguments, (StringList{"caf\xc3\xa9", std::string("a\0b", 3)}));
}

TEST(ManifestTest, RenderedManifestReadsBackToTheSameRecords) {
  std::vector<BusinessRecord> slots(kRecordSlotCount);
  slots[0] = testing::sampleNativeRecord();
  slots[4] = testing::sampleApkServiceRecord();
  slots[9] = testing::inactiveRecord(12, true);
  slots[10] = testing::inactiveRecord(3, false);
  slots[0].arguments.push_back("\xc3\xa9\t\"\\");
  std::string unrepresentable;
  const std::string text = renderManifest(slots, &unrepresentable);
  EXPECT_EQ(unrepresentable, "");
  EXPECT_EQ(parsed(text), slots);
}

TEST(ManifestTest, BytesThatAreNotUtf8AreReported) {
  std::vector<BusinessRecord> slots(kRecordSlotCount);
  slots[6] = testing::sampleNativeRecord();
  slots[6].arguments = {"\xff"};
  std::string unrepresentable;
  renderManifest(slots, &unrepresentable);
  EXPECT_EQ(unrepresentable, "slot 6: \"arguments\" is not valid UTF-8\n");
}

TEST(ManifestTest, Errors) {
  const struct {
    const char* text;
    const char* message;
  } kCases[] = {
      {"{", "manifest is not valid JSON"},
      {"[]", "manifest must be an object"},
      {R"({"records": {}})", "manifest must hold a \"records\" list"},
      {R"({"record": []})", "manifest has an unknown field \"record\""},
      {R"({"records": [], "records": []})", "manifest repeats the field \"records\" in one object"},
      {R"({"records": [7]})", "manifest record 1: must be an object"},
      {R"({"records": [{"kind": "native"}]})",
       "manifest record 1: \"slot\" must be a whole number from 0 to 127"},
      {R"({"records": [{"slot": 128, "kind": "native"}]})",
       "manifest record 1: \"slot\" must be a whole number from 0 to 127"},
      {R"({"records": [{"slot": -1, "kind": "native"}]})",
       "manifest record 1: \"slot\" must be a whole number from 0 to 127"},
      {R"({"records": [{"slot": 1.5, "kind": "native"}]})",
       "manifest record 1: \"slot\" must be a whole number from 0 to 127"},
      {R"({"records": [{"slot": 1, "kind": "Native"}]})",
       "manifest record 1 (slot 1): \"kind\" must be \"native\" or \"apkService\""},
      {R"({"records": [{"slot": 1, "kind": "native", "active": 1}]})",
       "manifest record 1 (slot 1): \"active\" must be true or false"},
      {R"({"records": [{"slot": 1, "kind": "native", "generation": 4294967296}]})",
       "manifest record 1 (slot 1): \"generation\" must be a whole number from 0 to 4294967295"},
      {R"({"records": [{"slot": 1, "kind": "native", "colour": "red"}]})",
       "manifest record 1 (slot 1): unknown field \"colour\""},
      {R"({"records": [{"slot": 1, "kind": "native", "a\nb\u00e9": 1}]})",
       "manifest record 1 (slot 1): unknown field \"a\\nb\\u00e9\""},
      {R"({"records": [{"slot": 1, "kind": "native", "apkName": "x"}]})",
       "manifest record 1 (slot 1): \"apkName\" is not a field of a native record"},
      {R"({"records": [{"slot": 1, "kind": "apkService", "arguments": []}]})",
       "manifest record 1 (slot 1): \"arguments\" is not a field of an APK service record"},
      {R"({"records": [{"slot": 1, "active": false, "kind": "native", "identifier": "x"}]})",
       "manifest record 1 (slot 1): an inactive record holds no \"identifier\""},
      {R"({"records": [{"slot": 1, "kind": "native", "identifier": 5}]})",
       "manifest record 1 (slot 1): \"identifier\" must be a string"},
      {R"({"records": [{"slot": 1, "kind": "native", "arguments": "x"}]})",
       "manifest record 1 (slot 1): \"arguments\" must be a list of strings"},
      {R"({"records": [{"slot": 1, "kind": "native", "arguments": [null]}]})",
       "manifest record 1 (slot 1): \"arguments\" must be a list of strings"},
      {R"({"records": [{"slot": 1, "kind": "native", "kind": "native"}]})",
       "manifest repeats the field \"kind\" in one object"},
      {R"({"records": [{"slot": 2, "kind": "native"}, {"slot": 2, "kind": "native"}]})",
       "manifest record 2: slot 2 is named twice"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<BusinessRecord> slots;
    std::string message;
    EXPECT_FALSE(parseManifest(c.text, &slots, &message));
    EXPECT_EQ(message, c.message);
  }
}

}  // namespace
}  // namespace business
