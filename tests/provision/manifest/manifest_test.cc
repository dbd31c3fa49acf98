// Manifests read into records and rendered back, their UTF-8 strings, and their errors.

#include "tools/provision/manifest/manifest.h"

#include <gtest/gtest.h>

#include "records/slot_layout.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

// Reads a manifest that is expected to be valid. An ASSERT cannot be used in a function that
// returns a value, so after a failure the caller goes on with whatever was read.
Manifest parsed(std::string_view text) {
  Manifest manifest;
  const ManifestError error = parseManifest(text, manifest);
  EXPECT_FALSE(error.failed()) << error.message;
  return manifest;
}

TEST(ManifestTest, ParsesRecordsIntoTheirSlots) {
  const Manifest manifest = parsed(R"({"records": [
    {"slot": 3, "kind": "native", "generation": 7, "identifier": "svc", "nativeName": "a",
     "nativePath": "bin/a", "arguments": ["-q"], "environment": ["A=1"]},
    {"slot": 127, "active": false, "kind": "apkService", "generation": 4294967295}]})");
  // Every slot has an entry, named or not, so slots can be indexed directly; the ASSERT guards the
  // indexing that follows.
  ASSERT_EQ(manifest.slots.size(), kRecordSlotCount);
  EXPECT_EQ(manifest.slots[3], testing::sampleNativeRecord());
  // 4294967295 is the largest generation a manifest may give, so it must survive without wrapping
  // or losing its sign.
  EXPECT_EQ(manifest.slots[127], testing::inactiveRecord(4294967295u, true));
  EXPECT_EQ(manifest.slots[0], BusinessRecord{});
  // recordOfSlot maps a slot to its place in the "records" list: slot 3 is entry 0 and slot 127
  // entry 1. A slot that no record names has no value, which keeps it apart from entry 0.
  EXPECT_EQ(manifest.recordOfSlot[3], 0u);
  EXPECT_EQ(manifest.recordOfSlot[127], 1u);
  EXPECT_EQ(manifest.recordOfSlot[0], std::nullopt);
}

// An inactive record is read whole, fields of either kind included, so that the check can name
// every field it cannot keep; an empty one counts as named.
TEST(ManifestTest, InactiveRecordsKeepWhatTheyName) {
  const Manifest manifest = parsed(R"({"records": [
    {"slot": 2, "active": false, "kind": "native", "environment": ["A=1"], "identifier": "old",
     "apkHex32": "00", "arguments": []},
    {"slot": 3, "active": false, "kind": "apkService"}]})");
  // The empty "arguments" leaves no trace in the record itself; only namedFields below shows that
  // the text had it.
  BusinessRecord expected = testing::inactiveRecord();
  expected.identifier = "old";
  expected.apkHex32 = "00";
  expected.environment = {"A=1"};
  EXPECT_EQ(manifest.slots[2], expected);
  // The names stand in the order of the text, not in a fixed field order, and leave out slot,
  // active and kind, which every kind of record may have.
  EXPECT_EQ(manifest.namedFields[2],
            (std::vector<std::string>{"environment", "identifier", "apkHex32", "arguments"}));
  EXPECT_EQ(manifest.namedFields[3], std::vector<std::string>{});

  // Written back out, what it holds reads back the same.
  std::vector<std::string> unrepresentable;
  EXPECT_EQ(parsed(renderManifest(manifest.slots, &unrepresentable)).slots, manifest.slots);
}

TEST(ManifestTest, StringsAreTheirUtf8Bytes) {
  const Manifest manifest = parsed(R"({"records": [{"slot": 0, "kind": "native", "identifier": "x",
    "nativeName": "x", "nativePath": "x", "arguments": ["caf\u00e9", "\ud834\udd1e"]}]})");
  EXPECT_EQ(manifest.slots[0].arguments, (StringList{"caf\xc3\xa9", "\xf0\x9d\x84\x9e"}));
}

TEST(ManifestTest, RenderedManifestReadsBackToTheSameRecords) {
  std::vector<BusinessRecord> slots(kRecordSlotCount);
  slots[0] = testing::sampleNativeRecord();
  slots[4] = testing::sampleApkServiceRecord();
  // Inactive records with a generation are not empty slots: they have to be written out, or their
  // generation and kind would be lost on the way back.
  slots[9] = testing::inactiveRecord(12, true);
  slots[10] = testing::inactiveRecord(3, false);
  slots[0].arguments.push_back("\xc3\xa9\t\"\\\x01\x7f");
  // An empty list must still be written, as [], which the layout check below looks for.
  slots[0].environment.clear();
  std::vector<std::string> unrepresentable;
  const std::string text = renderManifest(slots, &unrepresentable);
  EXPECT_EQ(unrepresentable, std::vector<std::string>{});
  EXPECT_EQ(parsed(text).slots, slots);
  // The layout of a two-space-indented JSON writer.
  EXPECT_NE(
      text.find("\n      \"arguments\": [\n        \"-q\",\n        \"\xc3\xa9\\t\\\"\\\\\\u0001"
                "\x7f\"\n      ],\n      \"environment\": []\n    },\n    {\n      \"slot\": 4,"),
      std::string::npos)
      << text;
  // Slots that equal a default record are left out, so 128 of them give an empty list on a single
  // line.
  EXPECT_EQ(renderManifest(std::vector<BusinessRecord>(kRecordSlotCount), &unrepresentable),
            "{\n  \"records\": []\n}\n");
}

TEST(ManifestTest, BytesThatAreNotUtf8AreReported) {
  std::vector<BusinessRecord> slots(kRecordSlotCount);
  slots[6] = testing::sampleNativeRecord();
  // ff can never occur in UTF-8, and c3 starts a two-byte character whose second byte is absent.
  // The valid string between them must stay as it is.
  slots[6].arguments = {"\xff", "ok", "\xc3"};
  std::vector<std::string> unrepresentable;
  const std::string text = renderManifest(slots, &unrepresentable);
  // There is one message for each bad string. A message names the slot and the field but not the
  // place in the list, so the two are identical.
  EXPECT_EQ(unrepresentable,
            (std::vector<std::string>{"slot 6: \"arguments\" is not valid UTF-8",
                                      "slot 6: \"arguments\" is not valid UTF-8"}));
  // Each bad byte is replaced by U+FFFD, the bytes ef bf bd, so the text remains a manifest that
  // can be parsed. It no longer holds the original bytes, which is why the caller gets the list of
  // messages.
  EXPECT_EQ(parsed(text).slots[6].arguments, (StringList{"\xef\xbf\xbd", "ok", "\xef\xbf\xbd"}));
}

// Each case pins the whole message and its position. A wrong value is reported where the value
// starts, an unknown field at its name, and a missing field at the opening brace of its record. In
// {"records": [{"slot": 128 the brace is column 14 and the value column 23. Field errors begin
// with the slot once its number has been accepted; before that, only the place in the list can be
// named.
TEST(ManifestTest, Errors) {
  // Numbers are judged by how they are written: -0, 1.0 and 1e1 are refused although their values
  // are whole. Long values are quoted up to 24 characters, followed by dots. In the nesting case
  // the outer object, the list, the record and "arguments" are levels 1 to 4, so the fifth bracket
  // inside "arguments" is level 9, at column 62, and is refused. Line breaks and indentation
  // inside a raw string count towards positions: reindenting the two-line case would change its
  // expected 2:32.
  const struct {
    // A std::string and not a C string, because one case has a NUL byte inside its 16 bytes that
    // must reach the parser.
    std::string text;
    const char* message;  // "line:column: message"
  } kCases[] = {
      {" \n\t", "1:1: the manifest is empty; write a JSON object such as {\"records\": []}"},
      {"{", "1:2: expected a field name in double quotes, found the end of the text"},
      {"[]", "1:1: a manifest is a JSON object such as {\"records\": []}, not a list"},
      {R"({"records": {}})", "1:13: records: must be a list of records, not an object"},
      {R"({"record": []})", "1:2: unknown field \"record\"; a manifest holds only \"records\""},
      {"{}", "1:1: the field \"records\" is missing"},
      {R"({"records": [], "records": []})",
       "1:17: the field \"records\" appears twice in one object"},
      {std::string("{\"records\": []}\0", 16), "1:16: a NUL byte after the end of the document"},
      {R"({"records": [7]})", "1:14: records[0]: must be an object, not a number"},
      {R"({"records": [{"kind": "native"}]})",
       "1:14: records[0]: \"slot\" is missing; give a whole number from 0 to 127"},
      {R"({"records": [{"slot": 128, "kind": "native"}]})",
       "1:23: records[0].slot: must be a whole number from 0 to 127, not 128"},
      {R"({"records": [{"slot": -1, "kind": "native"}]})",
       "1:23: records[0].slot: must be a whole number from 0 to 127, not -1"},
      {R"({"records": [{"slot": -0, "kind": "native"}]})",
       "1:23: records[0].slot: must be a whole number from 0 to 127, not -0"},
      {R"({"records": [{"slot": 1.0, "kind": "native"}]})",
       "1:23: records[0].slot: must be a whole number from 0 to 127, not 1.0"},
      {R"({"records": [{"slot": 1e1, "kind": "native"}]})",
       "1:23: records[0].slot: must be a whole number from 0 to 127, not 1e1"},
      {R"({"records": [{"slot": "1", "kind": "native"}]})",
       "1:23: records[0].slot: must be a whole number from 0 to 127, not \"1\""},
      {R"({"records": [{"slot": 1, "kind": "Native"}]})",
       "1:34: slot 1: records[0].kind: must be \"native\" or \"apkService\", not \"Native\""},
      {R"({"records": [{"slot": 1, "kind": 7}]})",
       "1:34: slot 1: records[0].kind: must be \"native\" or \"apkService\", not 7"},
      {R"({"records": [{"slot": 1, "kind": "native service of the device\n"}]})",
       "1:34: slot 1: records[0].kind: must be \"native\" or \"apkService\", not "
       "\"native service of the de\"..."},
      {R"({"records": [{"slot": 1}]})",
       "1:14: slot 1: records[0]: \"kind\" is missing; give \"native\" or \"apkService\""},
      // A misspelt required field is named with the one it stands for.
      {R"({"records": [{"slot": 1, "Kind": "native"}]})",
       "1:26: slot 1: records[0]: unknown field \"Kind\"; \"kind\" is missing; give \"native\" "
       "or \"apkService\""},
      {R"({"records": [{"Slot": 1, "kind": "native"}]})",
       "1:15: records[0]: unknown field \"Slot\"; \"slot\" is missing; give a whole number from 0 "
       "to 127"},
      {R"({"records": [{"slot": 1, "kind": "native", "active": 1}]})",
       "1:54: slot 1: records[0].active: must be true or false, not a number"},
      {R"({"records": [{"slot": 1, "kind": "native", "generation": 4294967296}]})",
       "1:58: slot 1: records[0].generation: must be a whole number from 0 to 4294967295, not "
       "4294967296"},
      {R"({"records": [{"slot": 1, "kind": "native", "generation": 99999999999999999999999999}]})",
       "1:58: slot 1: records[0].generation: must be a whole number from 0 to 4294967295, not "
       "999999999999999999999999..."},
      {R"({"records": [{"slot": 1, "kind": "native", "generation": 1.5}]})",
       "1:58: slot 1: records[0].generation: must be a whole number from 0 to 4294967295, not "
       "1.5"},
      {R"({"records": [{"slot": 1, "kind": "native", "colour": "red"}]})",
       "1:44: slot 1: records[0]: unknown field \"colour\""},
      // A name close to a field's is named with it; the field a line says is missing is not
      // named again.
      {R"({"records": [{"slot": 1, "kind": "native", "nativeNmae": "x"}]})",
       "1:44: slot 1: records[0]: unknown field \"nativeNmae\"; did you mean \"nativeName\"?"},
      {R"({"records": [{"slot": 1, "kind": "apkService", "enviroment": []}]})",
       "1:48: slot 1: records[0]: unknown field \"enviroment\"; did you mean \"environment\"?"},
      {R"({"records": [{"slot": 1, "nativeNmae": "x"}]})",
       "1:26: slot 1: records[0]: unknown field \"nativeNmae\"; \"kind\" is missing; give "
       "\"native\" or \"apkService\"; did you mean \"nativeName\"?"},
      {R"({"records": [{"slot": 1, "kind": "native", "a\nb\u00e9": 1}]})",
       "1:44: slot 1: records[0]: unknown field \"a\\nb\\u00e9\""},
      {R"({"records": [{"slot": 1, "kind": "native", "apkName": "x"}]})",
       "1:44: slot 1: records[0]: \"apkName\" is not a field of a native record"},
      {R"({"records": [{"slot": 1, "kind": "apkService", "arguments": []}]})",
       "1:48: slot 1: records[0]: \"arguments\" is not a field of an APK service record"},
      {R"({"records": [{"slot": 1, "active": false, "kind": "native", "identifier": 5}]})",
       "1:75: slot 1: records[0].identifier: must be a string, not a number"},
      {R"({"records": [{"slot": 1, "active": false, "kind": "apkService", "colour": []}]})",
       "1:65: slot 1: records[0]: unknown field \"colour\""},
      {R"({"records": [{"slot": 1, "kind": "native", "identifier": 5}]})",
       "1:58: slot 1: records[0].identifier: must be a string, not a number"},
      {R"({"records": [{"slot": 1, "kind": "native", "arguments": "x"}]})",
       "1:57: slot 1: records[0].arguments: must be a list of strings, not a string"},
      {R"({"records": [{"slot": 1, "kind": "native", "arguments": ["a", null]}]})",
       "1:63: slot 1: records[0].arguments[1]: must be a string, not null"},
      {R"({"records": [{"slot": 1, "kind": "native", "kind": "native"}]})",
       "1:44: records[0]: the field \"kind\" appears twice in one object"},
      {R"({"records": [{"slot": 2, "kind": "native"},
                      {"slot": 2, "kind": "native"}]})",
       "2:32: records[1].slot: slot 2 is already named by records[0]"},
      {R"({"records": [{"slot": 0, "kind": "native", "arguments": [[[[[[]]]]]]}]})",
       "1:62: records[0].arguments[0][0][0][0][0]: arrays and objects are nested more than 8 "
       "levels "
       "deep"},
      {std::string(kMaxManifestSize + 1, ' '),
       "1:1: the manifest is larger than 1048576 bytes, the most a manifest may have"},
  };
  // The last case is one byte over the limit and all spaces. It must be reported as too large and
  // not as empty, so the size has to be checked before the content.
  for (const auto& c : kCases) {
    // Prints control characters and the NUL as escapes, so a failing case can be recognised in the
    // output.
    SCOPED_TRACE(::testing::PrintToString(c.text));
    // A new manifest for each case, so nothing read before one error can affect the next case.
    Manifest manifest;
    const ManifestError error = parseManifest(c.text, manifest);
    EXPECT_TRUE(error.failed());
    // Joins position and message into one string, so a single comparison covers both and a failure
    // shows them together.
    EXPECT_EQ(std::to_string(error.position.line) + ":" + std::to_string(error.position.column) +
                  ": " + error.message,
              c.message);
  }
}

// Guards the rule that whatever is rendered can be read back: a full set of records must not grow
// past the size the parser accepts.
TEST(ManifestTest, TheLargestRenderedManifestIsWellWithinTheLimit) {
  // Every list at a native slot's capacity, every byte one that is written as \u00XX.
  BusinessRecord record = testing::sampleNativeRecord();
  record.identifier = std::string(31, 'i');
  record.nativeName = std::string(31, 'n');
  record.nativePath = std::string(127, 'p');
  record.arguments = testing::listOf({std::string(255, '\x01')});
  record.environment = {};
  // All slots share one identifier, which does not matter here, since only the size of the text is
  // checked and it is not parsed.
  std::vector<BusinessRecord> slots(kRecordSlotCount, record);
  std::vector<std::string> unrepresentable;
  const std::string text = renderManifest(slots, &unrepresentable);
  // A third of the limit is 349525 bytes. The arguments and the three names, 189 bytes per record,
  // come to 220032, and the rest is left for field names and indentation.
  EXPECT_LT(text.size(), kMaxManifestSize / 3);
  std::cout << "largest rendered manifest: " << text.size() << " bytes\n";
}

}  // namespace
}  // namespace business
