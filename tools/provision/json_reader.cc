/*
 * Turns JSON text into a tree of JsonValue by recursive descent, and writes byte strings as JSON
 * literals for messages and paths. parseJson clears the result and hands it to a JsonParser, whose
 * parseValue picks a reader from the first byte; arrays and objects share parseItems and call
 * parseValue again for what they hold. The parser's methods share one cursor, a nesting depth and
 * the path of the value being read. The first failure fills in the caller's JsonError and false is
 * passed straight up, so nothing is read after it.
 */
#include "tools/provision/json_reader.h"

#include <set>

#include "common/utf8.h"

namespace business {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool isDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }
// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours stay out
// of range, as '@' becomes 0x60 and '[' becomes 0x7b.
bool isLetter(unsigned char byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }
bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The code point must not be a surrogate or above 0x10ffff; parseUnicodeEscape rules out both
// before it calls. U+20AC takes the third branch and gives 0xe2 0x82 0xac.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xc0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xe0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (codePoint & 0x3f));
  }
}

std::string byteInHex(unsigned char byte) {
  return std::string("0x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0xf];
}

// How a message names the byte it found.
std::string describeByte(unsigned char byte) {
  if (byte == 0) return "a NUL byte";
  if (byte > 0x20 && byte < 0x7f) return std::string("'") + static_cast<char>(byte) + "'";
  return "byte " + byteInHex(byte);
}

std::string controlCharacterMessage(unsigned char byte) {
  switch (byte) {
    case '\n':
      return "a line break inside a string; write it as \\n";
    case '\t':
      return "a tab inside a string; write it as \\t";
    case '\r':
      return "a carriage return inside a string; write it as \\r";
    default: {
      std::string escape;
      appendUnicodeEscape(escape, byte);
      return "control character " + byteInHex(byte) + " inside a string; write it as " + escape;
    }
  }
}

// Serves one parse, as cursor, depth and path are never reset. The text is only viewed and the
// error only pointed to, so both must outlive the parser.
class JsonParser {
 public:
  JsonParser(std::string_view text, std::size_t maxDepth, JsonError* error)
      : text_(text), maxDepth_(maxDepth), error_(error) {}

  bool parseDocument(JsonValue* value) {
    if (text_.starts_with("\xef\xbb\xbf")) {
      return fail(position_,
                  "the text begins with a byte order mark; save it as UTF-8 without one");
    }
    if (!parseValue(value)) return false;
    skipWhiteSpace();
    if (atEnd()) return true;
    return fail(position_, peek() == 0 ? "a NUL byte after the end of the document"
                                       : "unexpected " + describeByte(peek()) +
                                             " after the end of the document");
  }

 private:
  bool atEnd() const { return offset_ >= text_.size(); }
  // Call only when atEnd() is false: the index is not checked. The cast keeps bytes from 0x80 up
  // positive where char is signed, as the range tests need.
  unsigned char peek() const { return static_cast<unsigned char>(text_[offset_]); }
  std::string found() const { return atEnd() ? "the end of the text" : describeByte(peek()); }

  // The cursor moves only here, which keeps offset and position in step. A three-byte character
  // adds one column, for its lead byte. Only '\n' starts a line; a '\r' before it counts as a
  // column.
  void advance() {
    const unsigned char byte = peek();
    ++offset_;
    if (byte == '\n') {
      ++position_.line;
      position_.column = 1;
    } else if (!isContinuation(byte)) {
      ++position_.column;
    }
  }

  void skipWhiteSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      advance();
    }
  }

  // The path is copied as it stands. Readers cut path_ back only after success, so at the
  // innermost failure it still names the value being read.
  bool fail(TextPosition at, std::string message) {
    error_->position = at;
    error_->path = path_;
    error_->message = std::move(message);
    return false;
  }

  bool parseValue(JsonValue* value) {
    // Must come before the position is taken, and is needed after a ':', where parseObject skips
    // nothing.
    skipWhiteSpace();
    value->position = position_;
    if (atEnd()) return fail(position_, "expected a value, found the end of the text");
    const unsigned char byte = peek();
    if (byte == '{') return parseObject(value);
    if (byte == '[') return parseArray(value);
    if (byte == '"') {
      value->type = JsonType::String;
      return parseString(&value->text);
    }
    if (byte == '-' || isDigit(byte)) return parseNumber(value);
    if (isLetter(byte)) return parseWord(value);
    return fail(position_, "expected a value, found " + found());
  }

  // Runs while the cursor is still on the opening bracket, so the error points at the one that
  // goes too deep. With maxDepth_ 2, the third '[' of [[[ makes depth_ 3 and fails; with 0, only a
  // value that is no container passes.
  bool enterContainer() {
    if (++depth_ <= maxDepth_) return true;
    return fail(position_, "arrays and objects are nested more than " + std::to_string(maxDepth_) +
                               " levels deep");
  }

  // The members of an object or the elements of an array, up to |closing|: each read by
  // |parseItem|, which finds the white space before it skipped.
  template <typename ParseItem>
  bool parseItems(char closing, const char* item, ParseItem parseItem) {
    if (!enterContainer()) return false;
    advance();
    skipWhiteSpace();
    // An empty container has to be settled before the loop: inside it, parseItem meets a closing
    // bracket only after a comma and refuses it. Both successful exits lower depth_, so that
    // siblings do not add up.
    if (!atEnd() && peek() == closing) {
      advance();
      --depth_;
      return true;
    }
    for (;;) {
      skipWhiteSpace();
      if (!parseItem()) return false;
      skipWhiteSpace();
      if (!atEnd() && peek() == ',') {
        advance();
        continue;
      }
      if (!atEnd() && peek() == closing) break;
      return fail(position_, std::string("expected ',' or '") + closing + "' after " + item +
                                 ", found " + found());
    }
    advance();
    --depth_;
    return true;
  }

  bool parseObject(JsonValue* value) {
    value->type = JsonType::Object;
    std::set<std::string> names;
    return parseItems('}', "a field", [&] {
      if (atEnd() || peek() != '"') {
        const bool closing = !atEnd() && peek() == '}';
        return fail(position_, "expected a field name in double quotes, found " + found() +
                                   (closing ? " (a ',' may not follow the last field)" : ""));
      }
      JsonMember member;
      member.position = position_;
      if (!parseString(&member.name)) return false;
      // insert copies the name, so the member can still be moved below. The path does not hold the
      // name yet, so the error names the enclosing object.
      if (!names.insert(member.name).second) {
        return fail(member.position,
                    "the field " + quoteJson(member.name, true) + " appears twice in one object");
      }
      skipWhiteSpace();
      if (atEnd() || peek() != ':') {
        return fail(position_, "expected ':' after the field name, found " + found());
      }
      advance();
      // Cutting back to a remembered length works whether the name was added with a dot or with
      // brackets and escapes.
      const std::size_t pathLength = path_.size();
      appendJsonPathName(path_, member.name);
      if (!parseValue(&member.value)) return false;
      path_.resize(pathLength);
      value->members.push_back(std::move(member));
      return true;
    });
  }

  bool parseArray(JsonValue* value) {
    value->type = JsonType::Array;
    return parseItems(']', "an element", [&] {
      if (!atEnd() && peek() == ']') {
        return fail(position_,
                    "expected a value, found ']' (a ',' may not follow the last element)");
      }
      const std::size_t pathLength = path_.size();
      appendJsonPathIndex(path_, value->elements.size());
      value->elements.emplace_back();
      // The element is read in place. The pointer stays valid during the recursion, because nested
      // values grow their own vectors and not this one.
      if (!parseValue(&value->elements.back())) return false;
      path_.resize(pathLength);
      return true;
    });
  }

  // The cursor must be on the opening quote. Decoded text is appended, so |out| must start empty;
  // on success the cursor is past the closing quote.
  bool parseString(std::string* out) {
    const TextPosition start = position_;
    advance();
    for (;;) {
      if (atEnd()) return fail(start, "the string that begins here is not closed");
      const unsigned char byte = peek();
      if (byte == '"') {
        advance();
        return true;
      }
      if (byte == '\\') {
        if (!parseEscape(start, out)) return false;
        continue;
      }
      if (byte == 0) return fail(position_, "a NUL byte inside a string");
      if (byte < 0x20) return fail(position_, controlCharacterMessage(byte));
      const std::size_t length = utf8SequenceLength(text_, offset_);
      if (length == 0) {
        return fail(position_, "byte " + byteInHex(byte) +
                                   " inside a string is not UTF-8; save the file as UTF-8");
      }
      out->append(text_.substr(offset_, length));
      for (std::size_t i = 0; i < length; ++i) advance();
    }
  }

  bool parseEscape(TextPosition stringStart, std::string* out) {
    const TextPosition at = position_;
    advance();
    if (atEnd()) return fail(stringStart, "the string that begins here is not closed");
    const unsigned char byte = peek();
    // Consumed before the switch, so that parseUnicodeEscape starts at the first hex digit. Errors
    // about the escape are still reported at its backslash, kept in |at|.
    advance();
    switch (byte) {
      case '"':
      case '\\':
      case '/':
        *out += static_cast<char>(byte);
        return true;
      case 'b':
        *out += '\b';
        return true;
      case 'f':
        *out += '\f';
        return true;
      case 'n':
        *out += '\n';
        return true;
      case 'r':
        *out += '\r';
        return true;
      case 't':
        *out += '\t';
        return true;
      case 'u':
        return parseUnicodeEscape(at, out);
      default:
        return fail(at, "unknown escape: a '\\' followed by " + describeByte(byte) +
                            "; a string knows \\\" \\\\ \\/ \\b \\f \\n \\r \\t and \\uXXXX");
    }
  }

  // Each digit shifts in four bits: 00e9 gives 0, 0, 0xe, 0xe9. On failure |unit| holds a partial
  // value, so callers must test the result first.
  bool readHexUnit(std::uint32_t* unit) {
    *unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (atEnd()) return false;
      const unsigned char byte = peek();
      std::uint32_t digit = 0;
      if (isDigit(byte)) {
        digit = byte - '0';
      } else if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'f') {
        digit = (byte | 0x20u) - 'a' + 10;
      } else {
        return false;
      }
      *unit = (*unit << 4) | digit;
      advance();
    }
    return true;
  }

  // After "\u": four hex digits, and for the first half of a surrogate pair the "\u" escape of
  // its second half.
  bool parseUnicodeEscape(TextPosition at, std::string* out) {
    std::uint32_t unit = 0;
    if (!readHexUnit(&unit)) return fail(at, "\\u must be followed by 4 hex digits");
    std::string written;
    appendUnicodeEscape(written, unit);
    if (unit == 0) return fail(at, "\\u0000 is the NUL character, which a string may not hold");
    if (unit >= 0xdc00 && unit <= 0xdfff) {
      return fail(at, written + " is the second half of a surrogate pair, without the first");
    }
    if (unit < 0xd800 || unit > 0xdbff) {
      appendUtf8(*out, unit);
      return true;
    }
    std::uint32_t low = 0;
    if (text_.substr(offset_, 2) != "\\u") {
      return fail(at, written + " is the first half of a surrogate pair, without the second");
    }
    advance();
    advance();
    if (!readHexUnit(&low) || low < 0xdc00 || low > 0xdfff) {
      return fail(at, written + " is the first half of a surrogate pair, without the second");
    }
    appendUtf8(*out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
    return true;
  }

  void skipDigits() {
    while (!atEnd() && isDigit(peek())) advance();
  }

  // Stops at the first byte that cannot continue the number and leaves it to the caller: 12abc
  // yields 12, then fails on the 'a'. parseValue guarantees a first byte of '-' or a digit.
  // Nothing is converted, so no number overflows.
  bool parseNumber(JsonValue* value) {
    value->type = JsonType::Number;
    value->isInteger = true;
    const std::size_t start = offset_;
    if (peek() == '-') advance();
    if (atEnd() || !isDigit(peek())) return fail(position_, "expected a digit after '-'");
    // A leading 0 must stand alone: 0, -0 and 0.5 pass, 01 fails at the 1.
    if (peek() == '0') {
      advance();
      if (!atEnd() && isDigit(peek())) {
        return fail(position_, "a number may not begin with 0 followed by more digits");
      }
    } else {
      skipDigits();
    }
    if (!atEnd() && peek() == '.') {
      value->isInteger = false;
      advance();
      if (atEnd() || !isDigit(peek())) {
        return fail(position_, "expected a digit after the decimal point");
      }
      skipDigits();
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      // The spelling decides, not the value: 1e3 is no integer here, and neither is 2.0.
      value->isInteger = false;
      advance();
      if (!atEnd() && (peek() == '+' || peek() == '-')) advance();
      if (atEnd() || !isDigit(peek())) return fail(position_, "expected a digit in the exponent");
      skipDigits();
    }
    value->text = text_.substr(start, offset_ - start);
    return true;
  }

  // Reads on through digits and underscores, so that null_1 is one unknown word and not null
  // followed by something unexpected. Case counts: True is unknown.
  bool parseWord(JsonValue* value) {
    const TextPosition start = position_;
    const std::size_t begin = offset_;
    while (!atEnd() && (isLetter(peek()) || isDigit(peek()) || peek() == '_')) advance();
    const std::string_view word = text_.substr(begin, offset_ - begin);
    if (word == "true" || word == "false") {
      value->type = JsonType::Boolean;
      value->boolean = word == "true";
      return true;
    }
    if (word == "null") {
      value->type = JsonType::Null;
      return true;
    }
    constexpr std::size_t kShownBytes = 24;
    return fail(start, "unknown word " + quoteJsonShortened(word, kShownBytes) +
                           "; a string needs double quotes, and the only words are true, false "
                           "and null");
  }

  std::string_view text_;
  std::size_t offset_ = 0;
  TextPosition position_;
  std::size_t maxDepth_;
  std::size_t depth_ = 0;
  std::string path_;
  JsonError* error_;
};

// Decides between .name and ["name"]. Brackets keep a field called a.b from looking like b inside
// a, and a field called 3 from looking like an index.
bool isPathIdentifier(std::string_view name) {
  if (name.empty() || isDigit(static_cast<unsigned char>(name[0]))) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (!isLetter(byte) && !isDigit(byte) && byte != '_') return false;
  }
  return true;
}

}  // namespace

// The search is linear. The pointer leads into members, so it goes stale when that vector is
// changed or the value is destroyed.
const JsonValue* JsonValue::find(std::string_view name) const {
  for (const JsonMember& member : members) {
    if (member.name == name) return &member.value;
  }
  return nullptr;
}

// The result is reset first because the readers append to its text, elements and members. |error|
// is written only on failure, so after success it holds what it held before.
bool parseJson(std::string_view text, std::size_t maxDepth, JsonValue* value, JsonError* error) {
  *value = JsonValue{};
  return JsonParser(text, maxDepth, error).parseDocument(value);
}

void appendJsonPathName(std::string& path, std::string_view name) {
  if (!isPathIdentifier(name)) {
    path += '[';
    path += quoteJson(name, true);
    path += ']';
    return;
  }
  if (!path.empty()) path += '.';
  path += name;
}

void appendJsonPathIndex(std::string& path, std::size_t index) {
  path += '[';
  path += std::to_string(index);
  path += ']';
}

// |exact| is never set to true here, so the caller must do that beforehand; one flag can then
// cover several calls.
std::string quoteJson(std::string_view bytes, bool asciiOnly, bool* exact) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // JSON allows DEL unescaped, so it is escaped only when the output must be printable
        // ASCII.
        if (byte < 0x20 || (byte == 0x7f && asciiOnly)) {
          appendUnicodeEscape(out, byte);
        } else if (byte < 0x80) {
          out += static_cast<char>(byte);
        } else if (const std::size_t length = utf8SequenceLength(bytes, i); length == 0) {
          // The ++i below passes over just this byte, so two stray bytes give two replacements.
          if (exact != nullptr) *exact = false;
          if (asciiOnly) {
            appendUnicodeEscape(out, 0xfffd);
          } else {
            appendUtf8(out, 0xfffd);
          }
        } else if (!asciiOnly) {
          out += bytes.substr(i, length);
          i += length - 1;
        } else {
          const std::uint32_t codePoint = decodeUtf8(bytes.substr(i, length));
          appendJsonCodePointEscape(out, codePoint);
          i += length - 1;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string quoteJsonShortened(std::string_view bytes, std::size_t maxBytes) {
  if (bytes.size() <= maxBytes) return quoteJson(bytes, true);
  // maxBytes is below the size here, so bytes[cut] exists. A continuation byte there means the cut
  // would split a character, so it moves back to the lead byte: for 61 e2 82 ac with a limit of 2
  // it moves to 1 and gives "a"... with the dots outside the quotes. The limit counts input bytes;
  // escapes can make the output longer.
  std::size_t cut = maxBytes;
  while (cut > 0 && isContinuation(static_cast<unsigned char>(bytes[cut]))) --cut;
  return quoteJson(bytes.substr(0, cut), true) + "...";
}

}  // namespace business
