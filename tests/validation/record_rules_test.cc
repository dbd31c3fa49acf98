// The record rules: each field's rule at every byte and place, and whole records of both
// kinds.

#include "validation/record_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/record_fixtures.h"
#include "tests/validation/validation_cases.h"

namespace business {
namespace {

using testing::ValidationCase;

// The value is a std::string, not a C string, so that a row can hold a NUL byte. Such rows pass an
// explicit length, because construction from a plain literal stops at the first NUL.
struct PredicateCase {
  std::string value;
  bool accepted;
};

void checkPredicate(const char* name, const std::function<bool(std::string_view)>& predicate,
                    const std::vector<PredicateCase>& cases) {
  // The trace puts the value into the failure message, and EXPECT rather than ASSERT lets the
  // remaining rows run after a mismatch.
  for (const PredicateCase& c : cases) {
    SCOPED_TRACE(std::string(name) + " \"" + c.value + "\"");
    EXPECT_EQ(predicate(c.value), c.accepted);
  }
}

// The two lengths on either side of the 31-byte limit that names and path segments share.
const std::string k31(31, 'a');
const std::string k32(32, 'a');

// Every byte value at every place of names as long as the rules take them, across the 16-byte
// pieces the byte test works in: accepted exactly when the byte is a letter, a digit, "+",
// "-", "." or "_" (or, inside a path, a "/" between two segments).
TEST(RecordRulesTest, EveryByteAtEveryPlaceOfANameOrPath) {
  const auto isTokenByte = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
  };
  for (const std::size_t length : {1u, 2u, 15u, 16u, 17u, 31u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string name(length, 'x');
        name[at] = static_cast<char>(byte);
        const bool token = isTokenByte(static_cast<unsigned char>(byte));
        ASSERT_EQ(isNameToken(name), token && name != "." && name != "..")
            << "byte " << byte << " at " << at << " of " << length;
        // The name as a middle segment of a path, starting on a piece and inside one.
        const bool slashSplitsIt = byte == '/' && at != 0 && at != length - 1;
        for (const std::size_t before : {15u, 24u}) {
          const std::string path = std::string(before, 'p') + "/" + name + "/" +
                                   std::string(31, 'q') + "/" + std::string(31, 'r');
          ASSERT_EQ(isRelativePath(path), (token && name != "." && name != "..") || slashSplitsIt)
              << "byte " << byte << " at " << at << " of " << length << " after " << before;
        }
      }
    }
  }
}

// A NUL or a "=" at every place of entries of lengths around the 16-byte pieces that they are
// searched in, up to the longest entry the encoding takes; and a NUL in an argument.
TEST(RecordRulesTest, EveryPlaceOfAnEnvironmentEntry) {
  for (const std::size_t length : {1u, 2u, 15u, 16u, 17u, 33u, 255u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char byte : {'\0', '=', 'x'}) {
        std::string entry(length, 'x');
        entry[at] = byte;
        // A "=" at the very end too, so that the entry has one wherever the byte goes.
        std::string withEquals = entry;
        withEquals.back() = '=';
        withEquals[at] = byte;
        const auto expected = [](const std::string& e) {
          const std::size_t equals = e.find('=');
          return e.find('\0') == std::string::npos && equals != std::string::npos && equals != 0;
        };
        ASSERT_EQ(isEnvironmentEntry(entry), expected(entry)) << int(byte) << " at " << at;
        ASSERT_EQ(isEnvironmentEntry(withEquals), expected(withEquals))
            << int(byte) << " at " << at << " of an entry ending in =";
        // As an argument, which holds no NUL byte.
        if (length > 200) continue;  // with the rest of the sample record, past the capacity
        BusinessRecord record = testing::sampleNativeRecord();
        record.arguments = testing::listOf({entry});
        ASSERT_EQ(validateBusinessRecord(record, nullptr), byte != '\0')
            << int(byte) << " at " << at << " of an argument";
      }
    }
  }
}

TEST(RecordRulesTest, NameToken) {
  // A dot is an ordinary character here: "..." passes, and only the exact values "." and ".." are
  // refused.
  checkPredicate("name token", isNameToken,
                 {{"...", true},
                  {"-", true},
                  {"Ab+9-z.Y_x", true},
                  {k31, true},
                  {k32, false},
                  {"", false},
                  {".", false},
                  {"..", false},
                  {"a,b", false},
                  {"a b", false},
                  {"a/b", false},
                  {std::string("a\0b", 3), false},
                  {"caf\xc3\xa9", false},
                  {"\xff", false}});
}

TEST(RecordRulesTest, PackageName) {
  // A package needs at least three segments. Its length limit covers the whole string, dots
  // included: "a.b." is 4 bytes, so 27 more make 31 and pass, while 28 make 32 and fail.
  checkPredicate("package name", isPackageName,
                 {{"abc.def.ghi", true},
                  {"x.y.z", true},
                  {"a_1.b2.c_", true},
                  {"a.b.c.d", true},
                  {"abc.def", false},
                  {"Abc.def.ghi", false},
                  {"abc.dEf.ghi", false},
                  {"abc.1def.ghi", false},
                  {"abc..ghi", false},
                  {".abc.def.ghi", false},
                  {"abc.def.ghi.", false},
                  {"abc.d-f.ghi", false},
                  {"a.b.\xe9", false},
                  {"a.b." + std::string(27, 'c'), true},  // 31 bytes
                  {"a.b." + std::string(28, 'c'), false},
                  {"", false}});
}

TEST(RecordRulesTest, RelativePath) {
  // Segments follow the name limit of 31 bytes, and empty, "." and ".." segments are refused. The
  // longest accepted row is 4 * 31 + 3 slashes = 127 bytes.
  checkPredicate("relative path", isRelativePath,
                 {{"bin/worker", true},
                  {"worker", true},
                  {"a/b/c/d", true},
                  {"/bin/worker", false},
                  {"bin/", false},
                  {"bin//worker", false},
                  {"bin/../worker", false},
                  {"bin/./worker", false},
                  {"..", false},
                  {"bin\\worker", false},
                  {"bin/" + k32, false},
                  {"bin/" + k31, true},
                  {std::string(31, 'a') + "/" + std::string(31, 'b') + "/" + std::string(31, 'c') +
                       "/" + std::string(31, 'd'),
                   true},  // 127 bytes
                  {std::string(31, 'a') + "/" + std::string(31, 'b') + "/" + std::string(31, 'c') +
                       "/" + std::string(31, 'd') + "e",
                   false},  // 128 bytes, every segment still valid
                  {"", false}});
}

TEST(RecordRulesTest, ServiceClassName) {
  // The leading dot must be followed by at least one character, which may be another dot. The
  // limit is 127 bytes with that dot: 1 + 126 passes, 1 + 127 does not.
  checkPredicate("service class name", isServiceClassName,
                 {{".Main$Worker", true},
                  {"..", true},
                  {".a.b.", true},
                  {".x_9", true},
                  {".", false},
                  {"Main", false},
                  {".Main-Worker", false},
                  {".Main Worker", false},
                  {".\xc3\xa9", false},
                  {"." + std::string(126, 'a'), true},
                  {"." + std::string(127, 'a'), false}});
}

TEST(RecordRulesTest, EnvironmentEntry) {
  // Only the first "=" separates, so the value may hold more of them or be empty, but the name
  // before it may not be empty. Bytes outside ASCII are accepted; a NUL is refused on either side.
  checkPredicate("environment entry", isEnvironmentEntry,
                 {{"A=", true},
                  {"A=B=D", true},
                  {"\xff=\x01", true},
                  {"A=" + std::string(253, 'x'), true},  // 255 bytes
                  {"A=" + std::string(254, 'x'), false},
                  {"=A", false},
                  {"A", false},
                  {"", false},
                  {std::string("A=\0", 3), false},
                  {std::string("\0A=", 3), false}});
}

TEST(RecordRulesTest, LowerHex) {
  const std::string hex64(64, 'f');
  // The length must match exactly, so both 63 and 65 digits fail against 64.
  EXPECT_TRUE(isLowerHex(hex64, 64));
  EXPECT_TRUE(isLowerHex("0123456789abcdef", 16));
  EXPECT_FALSE(isLowerHex("0123456789ABCDEF", 16));
  EXPECT_FALSE(isLowerHex(std::string(63, 'a'), 64));
  EXPECT_FALSE(isLowerHex(std::string(65, 'a'), 64));
  EXPECT_FALSE(isLowerHex("g", 1));
  EXPECT_TRUE(isLowerHex("", 0));
}

TEST(RecordRulesTest, EncodeStringList) {
  // The leftover 9 shows that a successful call replaces the old contents instead of appending.
  Bytes out = {9};
  ASSERT_TRUE(encodeStringList({"ab", ""}, &out));
  // A big-endian 16-bit count comes first, then a 16-bit length and the bytes of each entry: two
  // entries, "ab" with length 2, and "" as a bare length of 0.
  EXPECT_EQ(out, (Bytes{0, 2, 0, 2, 'a', 'b', 0, 0}));
  ASSERT_TRUE(encodeStringList({}, &out));
  EXPECT_EQ(out, (Bytes{0, 0}));

  out = {9};
  EXPECT_FALSE(encodeStringList(StringList(65), &out));
  EXPECT_EQ(out, Bytes{9}) << "a list over 64 entries leaves the output untouched";
  EXPECT_TRUE(encodeStringList(StringList(64), &out));
  // 2 bytes of count plus 64 empty entries of 2 bytes each make 130.
  EXPECT_EQ(out.size(), 130u);
  // An entry may hold 255 bytes. 256 would still fit the 16-bit length field, so this is a rule of
  // its own and not a limit of the format.
  EXPECT_FALSE(encodeStringList(testing::listOf({"ok", std::string(256, 'x')}), &out));
  EXPECT_FALSE(encodeStringList(testing::listOf({std::string("a\0", 2)}), &out));
  EXPECT_TRUE(encodeStringList(testing::listOf({std::string(255, 'x')}), &out));
}

void checkValidation(const std::vector<ValidationCase>& cases) {
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The preset text shows that an accepted record leaves the caller's string alone, while a
    // refusal overwrites it.
    std::string errorText = "stale message";
    const bool valid = validateBusinessRecord(c.record, &errorText);
    EXPECT_EQ(valid, c.message == nullptr);
    EXPECT_EQ(errorText, c.message == nullptr ? "stale message" : c.message);
    // The error text is optional: passing null must not change the verdict.
    EXPECT_EQ(validateBusinessRecord(c.record, nullptr), valid);
  }
}

TEST(ValidateBusinessRecordTest, NativeRecords) {
  checkValidation(testing::nativeValidationCases());
}

TEST(ValidateBusinessRecordTest, ApkServiceRecords) {
  checkValidation(testing::apkServiceValidationCases());
}

}  // namespace
}  // namespace business
