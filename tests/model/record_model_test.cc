// RecordString and StringList as values, whether their bytes are their own or borrowed from the
// arena of the record file they were decoded from. Under AddressSanitizer, a string that still
// pointed into a released arena is a use after free, and an edit that left an owned string in
// the arena a leak.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/business_record.h"
#include "records/record_file.h"
#include "records/slot_payload.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::buildRecordImage;
using testing::kTestBusinessKey;
using testing::listOf;
using testing::sampleApkServiceRecord;
using testing::sampleNativeRecord;

// Where decoded records come from: an image in memory, whose strings go to blocks of the
// arena, or a record file, whose image the arena keeps and whose opened slots hold the strings.
enum class Source { Image, File };

// Records as the loader keeps them: their strings and lists in the file's arena.
std::vector<BusinessRecord> decodedRecords(Source source = Source::Image) {
  BusinessRecord native = sampleNativeRecord();
  native.arguments = listOf({"-q", "", std::string(200, 'x')});
  const Bytes image = buildRecordImage({native, sampleApkServiceRecord()});
  std::vector<BusinessRecord> records;
  if (source == Source::Image) {
    EXPECT_TRUE(decodeRecordSlots(image, kTestBusinessKey, &records, nullptr));
  } else {
    const testing::TempDir dir;
    testing::writeFile(dir.file("records.bin"), image);
    EXPECT_TRUE(loadBusinessRecords(dir.file("records.bin"), kTestBusinessKey, &records, nullptr));
  }
  EXPECT_EQ(records.size(), kRecordSlotCount);
  return records;
}

// Where the bytes of every non-empty string of |record| lie, the list entries included.
std::vector<const char*> bytesOf(const BusinessRecord& record) {
  std::vector<const char*> bytes;
  for (const RecordString* string :
       {&record.identifier, &record.nativeName, &record.nativePath, &record.apkName,
        &record.apkPackage, &record.apkServiceClass, &record.apkHex64, &record.apkHex32}) {
    if (!string->empty()) bytes.push_back(string->data());
  }
  for (const StringList* list : {&record.arguments, &record.environment}) {
    for (const RecordString& entry : *list) {
      if (!entry.empty()) bytes.push_back(entry.data());
    }
  }
  return bytes;
}

// No string of the record that has |ours| shares its bytes with the one in the same place of
// the record that had |theirs|.
void expectOwnBytes(const std::vector<const char*>& ours, const std::vector<const char*>& theirs) {
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_NE(ours[i], theirs[i]) << "string " << i;
}

// Records of the same shape as decodedRecords(), every byte another: decoded after those are
// gone, they take the heap blocks those left, so that a string still pointing there reads these.
void decodeOtherRecords() {
  BusinessRecord native = sampleNativeRecord();
  native.identifier = "SVC";
  native.nativeName = "A";
  native.nativePath = "BIN/A";
  native.arguments = listOf({"-Q", "", std::string(200, 'y')});
  native.environment = listOf({"B=2"});
  BusinessRecord second = native;
  second.identifier = "SVD";
  second.nativeName = "B";
  second.nativePath = "BIN/B";
  std::vector<BusinessRecord> records;
  EXPECT_TRUE(
      decodeRecordSlots(buildRecordImage({native, second}), kTestBusinessKey, &records, nullptr));
}

TEST(RecordModelTest, DecodingWithAndWithoutAnArenaGivesTheSameRecords) {
  const std::vector<BusinessRecord> records = decodedRecords();
  for (std::size_t slot : {0u, 1u}) {
    BusinessRecord own;  // no arena: the strings get bytes of their own
    ASSERT_TRUE(decodeSlotPayload(testing::encodePlaintext(records[slot]), &own, nullptr));
    EXPECT_EQ(own, records[slot]);
    expectOwnBytes(bytesOf(own), bytesOf(records[slot]));
  }
  EXPECT_EQ(records[0].arguments[2].view(), std::string(200, 'x'));
}

// What a copy or move of a decoded record gives: its own bytes, equal to the original's, which
// stay as they were after the whole list and with it the arena are gone.
TEST(RecordModelTest, CopiesAndMovesOfDecodedRecordsOutliveTheArena) {
  const std::vector<BusinessRecord> expected = {decodedRecords()[0], decodedRecords()[1]};
  EXPECT_EQ(decodedRecords(Source::File), decodedRecords(Source::Image));
  const std::vector<std::pair<const char*, std::function<BusinessRecord(BusinessRecord&)>>> kWays =
      {
          {"copy", [](BusinessRecord& r) { return BusinessRecord(r); }},
          {"move", [](BusinessRecord& r) { return BusinessRecord(std::move(r)); }},
          {"copy assignment",
           [](BusinessRecord& r) {
             BusinessRecord target = sampleNativeRecord();
             target = r;
             return target;
           }},
          {"move assignment",
           [](BusinessRecord& r) {
             BusinessRecord target = sampleNativeRecord();
             target = std::move(r);
             return target;
           }},
          {"field by field",
           [](BusinessRecord& r) {
             BusinessRecord target;
             target.active = r.active;
             target.generation = r.generation;
             target.apkService = r.apkService;
             target.identifier = std::move(r.identifier);
             target.nativeName = r.nativeName;
             target.nativePath = r.nativePath.view();
             target.apkName = std::move(r.apkName);
             target.apkPackage = r.apkPackage;
             target.apkServiceClass = r.apkServiceClass;
             target.apkHex64 = r.apkHex64;
             target.apkHex32 = std::move(r.apkHex32);
             target.arguments = std::move(r.arguments);
             target.environment = r.environment;
             return target;
           }},
      };
  for (const auto& [name, make] : kWays) {
    for (const Source source : {Source::Image, Source::File}) {
      SCOPED_TRACE(name + std::string(source == Source::File ? ", from a file" : ""));
      std::vector<BusinessRecord> made;
      {
        std::vector<BusinessRecord> records = decodedRecords(source);
        for (std::size_t slot : {0u, 1u}) {
          const std::vector<const char*> arenaBytes = bytesOf(records[slot]);
          made.push_back(make(records[slot]));
          expectOwnBytes(bytesOf(made.back()), arenaBytes);
        }
      }
      decodeOtherRecords();
      EXPECT_EQ(made, expected);
    }
  }
}

// A moved record's source is left empty, like a default one apart from its scalars.
TEST(RecordModelTest, AMovedFromDecodedRecordIsEmpty) {
  std::vector<BusinessRecord> records = decodedRecords();
  const BusinessRecord taken = std::move(records[0]);
  EXPECT_TRUE(bytesOf(records[0]).empty());  // every string empty
  EXPECT_TRUE(records[0].arguments.empty());
  EXPECT_TRUE(records[0].environment.empty());
  EXPECT_EQ(taken.identifier, "svc");
}

// Edits of a decoded record's lists give the list entries of its own first: the record changes,
// nothing else does, and nothing of the edit is left in the arena.
TEST(RecordModelTest, EditsOfDecodedListsChangeOnlyThatRecord) {
  struct Edit {
    const char* name;
    std::function<void(StringList&)> edit;
    std::vector<std::string> after;  // of the arguments -q, "", x...
  };
  const std::string xs(200, 'x');
  const std::vector<Edit> kEdits = {
      {"push_back", [](StringList& l) { l.push_back("end"); }, {"-q", "", xs, "end"}},
      {"emplace_back",
       [](StringList& l) { l.emplace_back(std::size_t{3}, 'z'); },
       {"-q", "", xs, "zzz"}},
      {"insert at the front",
       [](StringList& l) { l.insert(l.begin(), "first"); },
       {"first", "-q", "", xs}},
      {"insert in the middle",
       [](StringList& l) { l.insert(l.begin() + 2, l[0]); },
       {"-q", "", "-q", xs}},
      {"assignment to an entry", [](StringList& l) { l[1] = "one"; }, {"-q", "one", xs}},
      {"assignment through back()", [](StringList& l) { l.back() = "b"; }, {"-q", "", "b"}},
      {"pop_back", [](StringList& l) { l.pop_back(); }, {"-q", ""}},
      {"clear", [](StringList& l) { l.clear(); }, {}},
      {"assignment of a list", [](StringList& l) { l = listOf({"new"}); }, {"new"}},
  };
  for (const Edit& e : kEdits) {
    SCOPED_TRACE(e.name);
    std::vector<BusinessRecord> records = decodedRecords();
    const BusinessRecord before = records[0];
    e.edit(records[0].arguments);
    ASSERT_EQ(records[0].arguments.size(), e.after.size());
    for (std::size_t i = 0; i < e.after.size(); ++i) {
      EXPECT_EQ(records[0].arguments[i].view(), e.after[i]) << "entry " << i;
    }
    BusinessRecord unedited = records[0];
    unedited.arguments = before.arguments;
    EXPECT_EQ(unedited, before);
    EXPECT_EQ(records[1], decodedRecords()[1]);
  }
}

TEST(RecordModelTest, StringsAreValues) {
  RecordString a("worker");
  RecordString b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(a.data(), b.data());
  b = "other";
  EXPECT_EQ(a, "worker");
  a = a.substr(1, 3);  // from its own bytes
  EXPECT_EQ(a, "ork");
  RecordString moved = std::move(b);
  EXPECT_EQ(moved, "other");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move): a move leaves the source empty
  const RecordString& itself = a;
  a = itself;
  EXPECT_EQ(a, "ork");
  EXPECT_EQ(RecordString(std::string("a\0b", 3)).size(), 3u);
  EXPECT_EQ(RecordString(4, '-'), "----");
  EXPECT_TRUE(RecordString().empty());
}

// Strings order by unsigned bytes, a prefix first, as the sets of the duplicate check assume.
TEST(RecordModelTest, StringsCompareAsByteStrings) {
  const std::vector<std::pair<RecordString, RecordString>> kOrdered = {
      {"", "a"}, {"ab", "abc"}, {"Z", "a"}, {"a", "\x80"}, {std::string("a\0", 2), "a\x01"}};
  for (const auto& [lower, higher] : kOrdered) {
    EXPECT_LT(lower, higher) << lower.view() << " < " << higher.view();
    EXPECT_NE(lower, higher);
  }
  EXPECT_EQ(RecordString("abc"), std::string("abc"));
  EXPECT_EQ(RecordString("abc"), std::string_view("abc"));
}

TEST(RecordModelTest, ListsAreValues) {
  EXPECT_EQ(StringList(3), listOf({"", "", ""}));
  EXPECT_EQ(StringList(2, "x"), listOf({"x", "x"}));
  EXPECT_EQ((StringList{"a", "b"}), listOf({"a", "b"}));
  EXPECT_NE((StringList{"a", "b"}), listOf({"a"}));
  EXPECT_NE((StringList{"a", "b"}), listOf({"a", "c"}));

  StringList list = {"a"};
  for (int i = 0; i < 100; ++i) list.push_back(std::to_string(i));  // grows many times
  StringList copy = list;
  EXPECT_EQ(copy, list);
  EXPECT_NE(copy[0].data(), list[0].data());
  copy[0] = "changed";
  EXPECT_EQ(list[0], "a");
  ASSERT_EQ(list.size(), 101u);
  EXPECT_EQ(list[100], "99");
  StringList moved = std::move(list);
  EXPECT_EQ(moved.size(), 101u);
  EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move): a move leaves the source empty
  const StringList& itself = moved;
  moved = itself;
  EXPECT_EQ(moved.size(), 101u);
  EXPECT_EQ(moved[100], "99");
}

}  // namespace
}  // namespace business
