// decodeSlotPayload and decodeStringList on slot plaintexts: both kinds, the header rules, each
// area, and the error text.

#include "records/slot_payload.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/byte_reader.h"
#include "tests/support/record_fixtures.h"

namespace business {
namespace {

using testing::encodePlaintext;
using testing::sampleApkServiceRecord;
using testing::sampleNativeRecord;

constexpr char kHeaderMessage[] = "business slot plaintext header is invalid";
constexpr char kStringMessage[] = "business slot string encoding is invalid";
constexpr char kPayloadMessage[] = "business slot payload is invalid";
constexpr char kApkMessage[] = "APK service slot payload is invalid";

struct Decoded {
  bool accepted;
  BusinessRecord record;
  std::string errorText;
};

// Runs the decoder on a record that already has an identifier, so a field the decoder forgets to
// set shows up when the result is compared. The error text goes in as the caller gives it and
// comes back as the decoder left it.
Decoded decode(const SlotPlaintext& plaintext, std::string errorText = "") {
  BusinessRecord record;
  record.identifier = "left over from the previous slot";
  const bool accepted = decodeSlotPayload(plaintext, &record, &errorText);
  return {accepted, record, errorText};
}

void putU16(SlotPlaintext& plaintext, std::size_t offset, std::uint16_t value) {
  ByteWriter(MutableByteView(plaintext).subspan(offset, 2)).writeU16(value);
}

// Zeroes the whole field before copying, so a shorter text is followed by NULs to the end of the
// field, and a text of exactly the field's width has no NUL. The copy is not limited by the width:
// a longer text would run into the next field.
void putText(SlotPlaintext& plaintext, std::size_t offset, std::size_t width,
             std::string_view bytes) {
  std::fill_n(plaintext.begin() + static_cast<std::ptrdiff_t>(offset), width, 0);
  std::copy(bytes.begin(), bytes.end(), plaintext.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Takes the plaintext by value, so each table row edits its own copy and the shared valid one
// stays intact for the next row.
template <typename Change>
SlotPlaintext changed(SlotPlaintext plaintext, Change change) {
  change(plaintext);
  return plaintext;
}

TEST(DecodeSlotPayloadTest, DecodesBothKinds) {
  for (const BusinessRecord& record : {sampleNativeRecord(), sampleApkServiceRecord()}) {
    const Decoded decoded = decode(encodePlaintext(record));
    ASSERT_TRUE(decoded.accepted) << decoded.errorText;
    EXPECT_EQ(decoded.record, record);
    EXPECT_EQ(decoded.errorText, "");
  }
}

TEST(DecodeSlotPayloadTest, PlaintextHeaderRules) {
  const SlotPlaintext native = encodePlaintext(sampleNativeRecord());
  const SlotPlaintext inactiveApk = encodePlaintext(testing::inactiveRecord(5, true));
  // One byte differs from a valid plaintext in each row. Kind and APK flag have to agree, and the
  // inactive rows show that these checks also apply to slots that are not active.
  const struct {
    const char* name;
    SlotPlaintext plaintext;
  } kCases[] = {
      {"kind 0", changed(native, [](auto& p) { p[0] = 0; })},
      {"kind 3", changed(native, [](auto& p) { p[0] = 3; })},
      {"inactive kind 3", changed(inactiveApk, [](auto& p) { p[0] = 3; })},
      {"active 2", changed(native, [](auto& p) { p[1] = 2; })},
      {"native with the APK flag", changed(native, [](auto& p) { p[2] = 1; })},
      {"inactive APK without the flag", changed(inactiveApk, [](auto& p) { p[2] = 0; })},
      {"reserved byte", changed(native, [](auto& p) { p[3] = 1; })},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(c.plaintext, "stale");
    EXPECT_FALSE(decoded.accepted);
    EXPECT_EQ(decoded.errorText, kHeaderMessage);
  }
}

TEST(DecodeSlotPayloadTest, InactiveSlotIgnoresItsPayload) {
  for (bool apkService : {false, true}) {
    SCOPED_TRACE(apkService);
    SlotPlaintext plaintext = encodePlaintext(testing::inactiveRecord(0xfffffffe, apkService));
    // Payload bytes of 0xff leave no NUL in a text field and make every length 65535, so decoding
    // would fail if an inactive slot's payload were read.
    std::fill(plaintext.begin() + kPlaintextHeaderSize, plaintext.end(), 0xff);
    const Decoded decoded = decode(plaintext, "stale");
    ASSERT_TRUE(decoded.accepted);
    EXPECT_EQ(decoded.record, testing::inactiveRecord(0xfffffffe, apkService));
    // Success leaves the caller's error text alone; it is not cleared.
    EXPECT_EQ(decoded.errorText, "stale");
  }
}

TEST(DecodeSlotPayloadTest, TextFields) {
  const SlotPlaintext native = encodePlaintext(sampleNativeRecord());
  const SlotPlaintext apk = encodePlaintext(sampleApkServiceRecord());
  const std::string k31(31, 'i');
  // A text field needs a NUL within its width and nothing but zeros after it, so a 32-byte field
  // holds at most 31 bytes of text. The same kinds of damage give the string message in a native
  // slot and the general APK message in an APK slot.
  const struct {
    const char* name;
    SlotPlaintext plaintext;
    const char* message;  // with an empty error text; nullptr: accepted
  } kCases[] = {
      {"31-byte identifier", changed(native, [&](auto& p) { putText(p, 8, 32, k31); }), nullptr},
      {"32-byte identifier",
       changed(native, [](auto& p) { putText(p, 8, 32, std::string(32, 'i')); }), kStringMessage},
      {"byte after the NUL",
       changed(native,
               [](auto& p) {
                 // The explicit length 6 keeps the bytes after the first NUL; without it the text
                 // would end at "abc" and the field would be valid.
                 putText(p, 40, 32, {"abc\0\0\x01", 6});
               }),
       kStringMessage},
      {"path field without NUL",
       changed(native, [](auto& p) { putText(p, 72, 128, std::string(128, 'p')); }),
       kStringMessage},
      {"empty name decodes, then fails validation",
       changed(native, [](auto& p) { putText(p, 40, 32, ""); }),
       "native business record identity is invalid"},
      {"APK byte after the NUL",
       changed(apk,
               [](auto& p) {
                 putText(p, 40, 32, {"abc\0\0\x01", 6});
               }),
       kApkMessage},
      {"APK hex64 without NUL",
       changed(apk, [](auto& p) { putText(p, 269, 65, std::string(65, 'a')); }), kApkMessage},
      {"APK hex32 field of 33 digits",
       changed(apk, [](auto& p) { putText(p, 236, 33, std::string(33, 'a')); }), kApkMessage},
      {"APK bytes 202 and 203 are not read", changed(apk, [](auto& p) { putU16(p, 202, 0xffff); }),
       nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(c.plaintext);
    EXPECT_EQ(decoded.accepted, c.message == nullptr);
    EXPECT_EQ(decoded.errorText, c.message == nullptr ? "" : c.message);
  }
}

// A native payload with no arguments (A = 2) and an environment area of |areaLength| bytes,
// which the valid entries "A=" + 252 bytes and "B=" fill exactly when it is 262.
SlotPlaintext nativeWithEnvironmentArea(std::uint16_t areaLength) {
  // The argument area is bytes 204 and 205, so the environment area starts at 206. It holds a
  // count (2 bytes), an entry of 2 + 254 bytes and one of 2 + 2 bytes, 262 in all, which ends at
  // byte 467.
  SlotPlaintext plaintext = encodePlaintext(sampleNativeRecord());
  // The zeros also serve as the argument count at 204, which is not written separately.
  std::fill(plaintext.begin() + 200, plaintext.end(), 0);
  putU16(plaintext, 200, 2);
  putU16(plaintext, 202, areaLength);
  putU16(plaintext, 206, 2);
  putU16(plaintext, 208, 254);
  putText(plaintext, 210, 254, "A=" + std::string(252, 'x'));
  putU16(plaintext, 464, 2);
  putText(plaintext, 466, 2, "B=");
  return plaintext;
}

TEST(DecodeSlotPayloadTest, NativeListAreas) {
  const SlotPlaintext native = encodePlaintext(sampleNativeRecord());
  // A at 200 and E at 202 are the byte lengths of the argument and environment areas, which follow
  // each other from 204. Each must be at least 2, the size of an entry count, and their sum at
  // most 264. With A = 6, one less than the 7 that is too long here, the first environment text
  // starts at 214, so byte 215 is its second character.
  const struct {
    const char* name;
    SlotPlaintext plaintext;
    const char* message;
  } kCases[] = {
      {"A + E = 264", nativeWithEnvironmentArea(262), nullptr},
      {"A + E = 265", nativeWithEnvironmentArea(263), kPayloadMessage},
      {"A = 1", changed(native, [](auto& p) { putU16(p, 200, 1); }), kPayloadMessage},
      {"E = 0", changed(native, [](auto& p) { putU16(p, 202, 0); }), kPayloadMessage},
      {"A and E = 2, both empty",
       changed(native,
               [](auto& p) {
                 // Clears both lists, so the counts at 204 and 206 are zero and two areas of 2
                 // bytes are complete empty lists.
                 std::fill(p.begin() + 200, p.end(), 0);
                 putU16(p, 200, 2);
                 putU16(p, 202, 2);
               }),
       nullptr},
      {"area one byte longer than its entries", changed(native, [](auto& p) { putU16(p, 200, 7); }),
       kPayloadMessage},
      {"entry running past its area", changed(native, [](auto& p) { putU16(p, 206, 3); }),
       kPayloadMessage},
      {"validation message stands", changed(native, [](auto& p) { p[215] = 'X'; }),
       "business environment entry is invalid"},
      {"bytes after the areas are not read",
       changed(native, [](auto& p) { std::fill(p.begin() + 300, p.end(), 0xee); }), nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(c.plaintext);
    EXPECT_EQ(decoded.accepted, c.message == nullptr) << decoded.errorText;
    EXPECT_EQ(decoded.errorText, c.message == nullptr ? "" : c.message);
  }
  // Index 4 is the row where both areas are 2 bytes long; a row inserted before it would shift the
  // index. The loop compares only verdict and message, so the lists are looked at here.
  const Decoded empty = decode(kCases[4].plaintext);
  EXPECT_TRUE(empty.record.arguments.empty());
  EXPECT_TRUE(empty.record.environment.empty());
}

// The APK environment area starts at 334, right after the 65-byte field at 269, and its length is
// at 200. One entry of 130 bytes fills it: 134 is accepted, 135 is one byte more than the list
// takes, and 1 cannot hold the count. The accepted entry has no "=", so the APK decoder does not
// ask for one.
TEST(DecodeSlotPayloadTest, ApkEnvironmentArea) {
  SlotPlaintext apk = encodePlaintext(sampleApkServiceRecord());
  std::fill(apk.begin() + 334, apk.end(), 0);
  putU16(apk, 334, 1);
  putU16(apk, 336, 130);  // 2 + 2 + 130 = 134 bytes
  std::fill(apk.begin() + 338, apk.end(), 'e');
  for (std::uint16_t length : {std::uint16_t{134}, std::uint16_t{135}, std::uint16_t{1}}) {
    SCOPED_TRACE(length);
    putU16(apk, 200, length);
    const Decoded decoded = decode(apk);
    EXPECT_EQ(decoded.accepted, length == 134);
    EXPECT_EQ(decoded.errorText, length == 134 ? "" : kApkMessage);
  }
}

// "Replaces" messages overwrite an error text that already holds one; "only if empty" ones
// leave it.
TEST(DecodeSlotPayloadTest, StaleErrorTextRules) {
  // The tests that start with an empty text cannot tell the two behaviours apart. Here the same
  // oversized identifier replaces "stale" in a native slot but leaves it in an APK slot.
  const SlotPlaintext native = encodePlaintext(sampleNativeRecord());
  const SlotPlaintext apk = encodePlaintext(sampleApkServiceRecord());
  const struct {
    const char* name;
    SlotPlaintext plaintext;
    const char* after;
  } kCases[] = {
      {"plaintext header replaces", changed(native, [](auto& p) { p[0] = 9; }), kHeaderMessage},
      {"native text field replaces",
       changed(native, [](auto& p) { putText(p, 8, 32, std::string(32, 'x')); }), kStringMessage},
      {"native list area only if empty", changed(native, [](auto& p) { putU16(p, 200, 1); }),
       "stale"},
      {"validation replaces", changed(native, [](auto& p) { p[215] = 'X'; }),
       "business environment entry is invalid"},
      {"APK text field only if empty",
       changed(apk, [](auto& p) { putText(p, 8, 32, std::string(32, 'x')); }), "stale"},
      {"APK area only if empty", changed(apk, [](auto& p) { putU16(p, 200, 135); }), "stale"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = decode(c.plaintext, "stale");
    EXPECT_FALSE(decoded.accepted);
    EXPECT_EQ(decoded.errorText, c.after);
  }
}

// A list is a 2-byte count, high byte first, then a 2-byte length and that many bytes for each
// entry, and it must end exactly where the area does. The two-entry row takes 2 + 3 + 5 = 10
// bytes, and its second entry shows that a NUL is ordinary data here.
TEST(DecodeStringListTest, Areas) {
  Bytes full = {0, 64};
  for (int i = 0; i < 64; ++i) full.insert(full.end(), {0, 0});
  // Well formed apart from its count, so it can only be refused for exceeding the limit of 64
  // entries.
  Bytes sixtyFive = {0, 65};
  for (int i = 0; i < 65; ++i) sixtyFive.insert(sixtyFive.end(), {0, 0});
  const struct {
    const char* name;
    Bytes area;
    bool accepted;
    StringList entries;
  } kCases[] = {
      {"empty list", {0, 0}, true, {}},
      {"two entries",
       {0, 2, 0, 1, 'x', 0, 3, 'a', 0, 'b'},
       true,
       testing::listOf({"x", std::string("a\0b", 3)})},
      {"64 empty entries", full, true, StringList(64)},
      {"65 entries", sixtyFive, false, {}},
      {"shorter than the count", {0}, false, {}},
      {"no bytes", {}, false, {}},
      {"trailing byte", {0, 1, 0, 0, 7}, false, {}},
      {"count without entries", {0, 1}, false, {}},
      {"length field cut short", {0, 1, 0}, false, {}},
      {"entry past the end", {0, 1, 0, 2, 'x'}, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The old entry must be gone after a successful decode. After a refusal the list's content is
    // not checked, so callers can't rely on it.
    StringList list = {"old"};
    EXPECT_EQ(decodeStringList(c.area, &list), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(list, c.entries);
    }
  }
}

}  // namespace
}  // namespace business
