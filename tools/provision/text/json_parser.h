#pragma once

// A strict reader of JSON text (RFC 8259) for the files an operator writes. Writing JSON text
// (string literals, paths such as records[3].nativePath) is json_text.h.
//
// The document is exactly the text: besides the grammar, parseJson refuses what other readers
// let through or resolve silently, because each of them would seal something other than what
// the operator wrote:
//   - anything but white space after the document, a NUL byte included;
//   - a byte order mark at the start;
//   - a string holding bytes that are not UTF-8, a \u escape of half a surrogate pair, or the
//     NUL character, raw or as \u0000;
//   - a name that appears twice in one object;
//   - arrays and objects nested deeper than the caller's limit, or than kMaxJsonDepth.
// Numbers are kept as written; the caller decides which it accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/provision/text/json_error.h"

namespace business {

// The deepest nesting parseJson reads, whatever limit its caller gives. The reader descends one
// call per level, and so do a JsonValue's destructor and copies: unbounded, a document of a few
// thousand nested arrays overflows a stack of 8 MiB (about 3,300 levels in an AddressSanitizer
// build, whose frames are larger, about 13,000 in a Debug build). 512 levels stay well below
// both, and far above what a file an operator writes needs.
inline constexpr std::size_t kMaxJsonDepth = 512;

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

// parseJson reads |text| as one JSON document into |value|, with arrays and objects nested at
// most |maxDepth| levels deep, or kMaxJsonDepth when |maxDepth| is larger. On failure the error
// it returns says where and what, in one line, and |value| is meaningless. Work and memory grow
// linearly with the text.
JsonError parseJson(std::string_view text, std::size_t maxDepth, JsonValue& value);

}  // namespace business
