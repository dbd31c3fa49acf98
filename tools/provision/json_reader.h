#pragma once

// A strict reader of JSON text (RFC 8259) for the files an operator writes, and the quoting of
// byte strings as JSON string literals.
//
// The document is exactly the text: besides the grammar, parseJson refuses what other readers
// let through or resolve silently, because each of them would seal something other than what
// the operator wrote:
//   - anything but white space after the document, a NUL byte included;
//   - a byte order mark at the start;
//   - a string holding bytes that are not UTF-8, a \u escape of half a surrogate pair, or the
//     NUL character, raw or as \u0000;
//   - a name that appears twice in one object;
//   - arrays and objects nested deeper than the caller's limit.
// Numbers are kept as written; the caller decides which it accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace business {

// A place in the text: the line (1 for the first) and the column on it (1 for the first
// character; a UTF-8 sequence counts as one character).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

enum class JsonType : std::uint8_t { Null, Boolean, Number, String, Array, Object };

struct JsonMember;

struct JsonValue {
  JsonType type = JsonType::Null;
  bool boolean = false;
  bool isInteger = false;           // a number written without fraction or exponent
  std::string text;                 // a string's UTF-8 bytes, or a number exactly as written
  std::vector<JsonValue> elements;  // of an array
  std::vector<JsonMember> members;  // of an object, in document order; no name twice
  TextPosition position;            // of the value's first character

  // find returns the member called |name|, or null.
  const JsonValue* find(std::string_view name) const;
};

struct JsonMember {
  std::string name;
  TextPosition position;  // of the name
  JsonValue value;
};

struct JsonError {
  TextPosition position;
  std::string path;  // where in the document, such as records[3].nativePath; empty at the top
  std::string message;
};

// parseJson reads |text| as one JSON document into |value|. On failure |error| says where and
// what, in one line, and |value| is meaningless. Work and memory grow linearly with the text.
bool parseJson(std::string_view text, std::size_t maxDepth, JsonValue* value, JsonError* error);

// appendJsonPathName and appendJsonPathIndex extend a path such as records[3].nativePath.
void appendJsonPathName(std::string& path, std::string_view name);
void appendJsonPathIndex(std::string& path, std::size_t index);

// quoteJson writes |bytes| as a JSON string literal. A byte that is not part of a UTF-8
// sequence cannot be written; it is replaced by U+FFFD and |exact|, when given, is set false.
// With |asciiOnly| every character outside printable ASCII is escaped, so that the literal
// stays on one line of plain ASCII whatever the bytes were.
std::string quoteJson(std::string_view bytes, bool asciiOnly, bool* exact = nullptr);

// quoteJsonShortened is quoteJson(bytes, true) of at most the first |maxBytes| bytes, cut
// before a UTF-8 sequence and followed by "..." when something was left out.
std::string quoteJsonShortened(std::string_view bytes, std::size_t maxBytes);

}  // namespace business
