// JSON text written: bytes quoted, and paths to values.

#include "words/json_text.h"

#include <gtest/gtest.h>

#include "tools/provision/text/json_parser.h"

namespace business {
namespace {

TEST(JsonTextTest, QuotesBytesAsJson) {
  const struct {
    std::string bytes;
    bool asciiOnly;
    const char* literal;
    bool exact;
  } kCases[] = {
      {"plain", false, R"("plain")", true},
      {"a\"b\\c\x01\x1f\x7f\b\f\n\r\t/", false, "\"a\\\"b\\\\c\\u0001\\u001f\x7f\\b\\f\\n\\r\\t/\"",
       true},
      {"\xc3\xa9\xf0\x9d\x84\x9e", false, "\"\xc3\xa9\xf0\x9d\x84\x9e\"", true},
      {"\xc3\xa9\xf0\x9d\x84\x9e\x7f", true, R"("\u00e9\ud834\udd1e\u007f")", true},
      {"a\xff", false, "\"a\xef\xbf\xbd\"", false},
      {"a\xed\xa0\x80", true, R"("a\ufffd\ufffd\ufffd")", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    bool exact = true;
    EXPECT_EQ(quoteJson(c.bytes, c.asciiOnly, &exact), c.literal);
    EXPECT_EQ(exact, c.exact);
    if (!c.exact) continue;
    JsonValue value;
    const JsonError error = parseJson(c.literal, 1, value);
    ASSERT_FALSE(error.failed()) << error.message;
    EXPECT_EQ(value.text, c.bytes) << "the literal reads back to the bytes";
  }
  EXPECT_EQ(quoteJsonShortened("abcdef", 6), R"("abcdef")");
  EXPECT_EQ(quoteJsonShortened("abcdefg", 6), R"("abcdef"...)");
  EXPECT_EQ(quoteJsonShortened("abcde\xc3\xa9", 6), R"("abcde"...)") << "cut before a sequence";
}

TEST(JsonTextTest, PathsWriteNamesThatAreNotIdentifiersAsQuotedIndexes) {
  std::string path;
  appendJsonPathName(path, "records");
  appendJsonPathIndex(path, 3);
  appendJsonPathName(path, "native_Path2");
  EXPECT_EQ(path, "records[3].native_Path2");
  const struct {
    const char* name;
    const char* path;
  } kCases[] = {
      {"", R"(a[""])"},
      {"2x", R"(a["2x"])"},
      {"a b", R"(a["a b"])"},
      {"a.b", R"(a["a.b"])"},
      {"\xc3\xa9\n", R"(a["\u00e9\n"])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    path = "a";
    appendJsonPathName(path, c.name);
    EXPECT_EQ(path, c.path);
  }
  path.clear();
  appendJsonPathName(path, "top");
  EXPECT_EQ(path, "top") << "no '.' before the first name";
}

}  // namespace
}  // namespace business
