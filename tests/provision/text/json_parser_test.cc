// The strict JSON reader: every kind of value with its position, what is not one document, and
// nesting limits.

#include "tools/provision/text/json_parser.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace business {
namespace {

std::string where(const TextPosition& position) {
  return std::to_string(position.line) + ":" + std::to_string(position.column);
}

// "line:column: path: message", or "accepted".
std::string outcome(std::string_view text, std::size_t maxDepth = 8) {
  JsonValue value;
  const JsonError error = parseJson(text, maxDepth, value);
  if (!error.failed()) return "accepted";
  return where(error.position) + ": " + (error.path.empty() ? "" : error.path + ": ") +
         error.message;
}

TEST(JsonParserTest, ReadsEveryKindOfValueWithItsPosition) {
  JsonValue value;
  const JsonError error = parseJson(
      "{\"a\": [1, -2.5e3, true, null],\n \"b\": \"caf\\u00e9 \xf0\x9d\x84\x9e\","
      "\n \"c\": {}, \"\xc3\xa9\": \"\\ud834\\udd1e\\n\\\"\\/\"}",
      8, value);
  ASSERT_FALSE(error.failed()) << error.message;
  ASSERT_EQ(value.type, JsonType::Object);
  ASSERT_EQ(value.members.size(), 4u);
  const JsonValue& list = *value.find("a");
  ASSERT_EQ(list.elements.size(), 4u);
  EXPECT_EQ(list.elements[0].text, "1");
  EXPECT_TRUE(list.elements[0].isInteger);
  EXPECT_EQ(list.elements[1].text, "-2.5e3");
  EXPECT_FALSE(list.elements[1].isInteger);
  EXPECT_TRUE(list.elements[2].boolean);
  EXPECT_EQ(list.elements[3].type, JsonType::Null);
  EXPECT_EQ(value.find("b")->text, "caf\xc3\xa9 \xf0\x9d\x84\x9e");
  EXPECT_EQ(where(value.find("b")->position), "2:7");
  EXPECT_EQ(value.find("c")->type, JsonType::Object);
  // Columns count characters: the name "é" is one column wide.
  EXPECT_EQ(where(value.members[3].position), "3:11");
  EXPECT_EQ(where(value.members[3].value.position), "3:16");
  EXPECT_EQ(value.members[3].value.text, "\xf0\x9d\x84\x9e\n\"/");
  EXPECT_EQ(value.find("missing"), nullptr);
}

TEST(JsonParserTest, RefusesWhatIsNotExactlyOneDocument) {
  const struct {
    std::string text;
    const char* outcome;
  } kCases[] = {
      // Trailing content, a NUL byte included, and a byte order mark.
      {std::string("{}\0{\"records\": [1]}", 19), "1:3: a NUL byte after the end of the document"},
      {"{} {}", "1:4: unexpected '{' after the end of the document"},
      {"\xef\xbb\xbf{}",
       "1:1: the text begins with a byte order mark; save it as UTF-8 without one"},
      {"", "1:1: expected a value, found the end of the text"},
      // Strings: UTF-8, surrogates, NUL and control characters.
      {"[\"a\xff\"]", "1:4: [0]: byte 0xff inside a string is not UTF-8; save the file as UTF-8"},
      {"[\"\xc0\xaf\"]",
       "1:3: [0]: byte 0xc0 inside a string is not UTF-8; save the file as UTF-8"},
      {"[\"\xed\xa0\x80\"]",
       "1:3: [0]: byte 0xed inside a string is not UTF-8; save the file as UTF-8"},
      {"[\"\xf4\x90\x80\x80\"]",
       "1:3: [0]: byte 0xf4 inside a string is not UTF-8; save the file as UTF-8"},
      {"[\"\xe2\x82\"]",
       "1:3: [0]: byte 0xe2 inside a string is not UTF-8; save the file as UTF-8"},
      {R"({"a": "x\ud800"})",
       "1:9: a: \\ud800 is the first half of a surrogate pair, without the second"},
      {R"({"a": "x\ud800\u0041"})",
       "1:9: a: \\ud800 is the first half of a surrogate pair, without the second"},
      {R"({"a": "\udfff"})",
       "1:8: a: \\udfff is the second half of a surrogate pair, without the first"},
      {R"(["a\u0000b"])", "1:4: [0]: \\u0000 is the NUL character, which a string may not hold"},
      {std::string("[\"a\0b\"]", 7), "1:4: [0]: a NUL byte inside a string"},
      {"[\"a\nb\"]", "1:4: [0]: a line break inside a string; write it as \\n"},
      {"[\"a\x01\"]", "1:4: [0]: control character 0x01 inside a string; write it as \\u0001"},
      {R"(["\x"])",
       "1:3: [0]: unknown escape: a '\\' followed by 'x'; a string knows \\\" \\\\ \\/ \\b \\f \\n "
       "\\r \\t and \\uXXXX"},
      {R"(["\u12"])", "1:3: [0]: \\u must be followed by 4 hex digits"},
      {"[\"abc", "1:2: [0]: the string that begins here is not closed"},
      // Objects: repeated names, at any depth.
      {R"({"slot": 1, "slot": 2})", "1:13: the field \"slot\" appears twice in one object"},
      {R"({"records": [{}, {"a": 1, "b": {"x": 1, "x": 1}}]})",
       "1:41: records[1].b: the field \"x\" appears twice in one object"},
      {"{\"a\": 1, \"a\\u00e9\": 2, \"a\xc3\xa9\": 3}",
       "1:24: the field \"a\\u00e9\" appears twice in one object"},
      // Grammar.
      {R"({"a" 1})", "1:6: expected ':' after the field name, found '1'"},
      {R"({"a": 1,})",
       "1:9: expected a field name in double quotes, found '}' (a ',' may not "
       "follow the last field)"},
      {R"({a: 1})", "1:2: expected a field name in double quotes, found 'a'"},
      {"[1,]", "1:4: expected a value, found ']' (a ',' may not follow the last element)"},
      {"[1 2]", "1:4: expected ',' or ']' after an element, found '2'"},
      {"{\"a\": [1}", "1:9: a: expected ',' or ']' after an element, found '}'"},
      {"[True]",
       "1:2: [0]: unknown word \"True\"; a string needs double quotes, and the only words are "
       "true, false and null"},
      {"[nan]",
       "1:2: [0]: unknown word \"nan\"; a string needs double quotes, and the only words are "
       "true, false and null"},
      {"[01]", "1:3: [0]: a number may not begin with 0 followed by more digits"},
      {"[-]", "1:3: [0]: expected a digit after '-'"},
      {"[1.]", "1:4: [0]: expected a digit after the decimal point"},
      {"[1e+]", "1:5: [0]: expected a digit in the exponent"},
      {"[+1]", "1:2: [0]: expected a value, found '+'"},
      {"\n\n  ]", "3:3: expected a value, found ']'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(outcome(c.text), c.outcome);
  }
}

TEST(JsonParserTest, NestingIsLimited) {
  EXPECT_EQ(outcome("[[[]]]", 3), "accepted");
  EXPECT_EQ(outcome("[[[[]]]]", 3),
            "1:4: [0][0][0]: arrays and objects are nested more than 3 levels deep");
  EXPECT_EQ(outcome(R"({"a": {"b": {}}})", 2),
            "1:13: a.b: arrays and objects are nested more than 2 levels deep");
  // Width is not depth.
  std::string wide = "[";
  for (int i = 0; i < 10000; ++i) wide += "[],";
  wide += "[]]";
  EXPECT_EQ(outcome(wide, 2), "accepted");
}

// Whatever limit the caller gives, the reader stops at its own bound, so that text nested far
// deeper than a stack holds is refused instead of overflowing it.
TEST(JsonParserTest, NestingStopsAtTheReadersBoundWhateverTheCallersLimit) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  std::string path;
  for (std::size_t i = 0; i < kMaxJsonDepth; ++i) path += "[0]";
  const std::string refused = "1:" + std::to_string(kMaxJsonDepth + 1) + ": " + path +
                              ": arrays and objects are nested more than 512 levels deep";
  EXPECT_EQ(outcome(nested(kMaxJsonDepth), SIZE_MAX), "accepted");
  EXPECT_EQ(outcome(nested(kMaxJsonDepth + 1), SIZE_MAX), refused);
  EXPECT_EQ(outcome(nested(kMaxJsonDepth + 1), kMaxJsonDepth + 1), refused);
  EXPECT_EQ(outcome(nested(100000), SIZE_MAX), refused);
  EXPECT_EQ(outcome(std::string(100000, '['), SIZE_MAX), refused) << "unclosed";
}

TEST(JsonParserTest, PathsQuoteNamesThatAreNotIdentifiers) {
  EXPECT_EQ(outcome(R"({"a b": {"c": [1, 2, {"": x}]}})"),
            "1:27: [\"a b\"].c[2][\"\"]: unknown word \"x\"; a string needs double quotes, and the "
            "only words are true, false and null");
}

}  // namespace
}  // namespace business
