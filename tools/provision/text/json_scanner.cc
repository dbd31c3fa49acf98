#include "tools/provision/text/json_scanner.h"

#include <cstdint>

#include "common/utf8.h"
#include "words/json_text.h"

namespace business {
namespace {

std::string byteInHex(unsigned char byte) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  return std::string("0x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0xf];
}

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

JsonError fail(TextPosition at, std::string message) {
  return {.position = at, .path = {}, .message = std::move(message)};
}

bool readHexUnit(JsonCursor& cursor, std::uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (cursor.atEnd()) return false;
    const unsigned char byte = cursor.peek();
    std::uint32_t digit = 0;
    if (isAsciiDigit(byte)) {
      digit = byte - '0';
    } else if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'f') {
      digit = (byte | 0x20u) - 'a' + 10;
    } else {
      return false;
    }
    unit = (unit << 4) | digit;
    cursor.advance();
  }
  return true;
}

// After "\u" at |at|: four hex digits, and for the first half of a surrogate pair the "\u"
// escape of its second half.
JsonError readUnicodeEscape(JsonCursor& cursor, TextPosition at, std::string& out) {
  std::uint32_t unit = 0;
  if (!readHexUnit(cursor, unit)) return fail(at, "\\u must be followed by 4 hex digits");
  std::string written;
  appendUnicodeEscape(written, unit);
  if (unit == 0) {
    return fail(at, "\\u0000 is the NUL character, which a string may not hold");
  }
  if (unit >= 0xdc00 && unit <= 0xdfff) {
    return fail(at, written + " is the second half of a surrogate pair, without the first");
  }
  if (unit < 0xd800 || unit > 0xdbff) {
    appendUtf8(out, unit);
    return {};
  }
  const std::string unpaired =
      written + " is the first half of a surrogate pair, without the second";
  if (cursor.text.substr(cursor.offset, 2) != "\\u") return fail(at, unpaired);
  cursor.advance();
  cursor.advance();
  std::uint32_t low = 0;
  if (!readHexUnit(cursor, low) || low < 0xdc00 || low > 0xdfff) {
    return fail(at, unpaired);
  }
  appendUtf8(out, 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00));
  return {};
}

// The escape whose '\' is at the cursor, in the string that begins at |stringStart|.
JsonError readEscape(JsonCursor& cursor, TextPosition stringStart, std::string& out) {
  const TextPosition at = cursor.position;
  cursor.advance();
  if (cursor.atEnd()) return fail(stringStart, "the string that begins here is not closed");
  const unsigned char byte = cursor.peek();
  cursor.advance();
  switch (byte) {
    case '"':
    case '\\':
    case '/':
      out += static_cast<char>(byte);
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      return readUnicodeEscape(cursor, at, out);
    default:
      return fail(at, "unknown escape: a '\\' followed by " + describeByte(byte) +
                          "; a string knows \\\" \\\\ \\/ \\b \\f \\n \\r \\t and \\uXXXX");
  }
}

}  // namespace

void JsonCursor::advance() {
  const unsigned char byte = peek();
  ++offset;
  if (byte == '\n') {
    ++position.line;
    position.column = 1;
  } else if ((byte & 0xc0) != 0x80) {  // a continuation byte is part of the same character
    ++position.column;
  }
}

void JsonCursor::skipWhiteSpace() {
  while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
    advance();
  }
}

std::string JsonCursor::found() const {
  return atEnd() ? "the end of the text" : describeByte(peek());
}

std::string describeByte(unsigned char byte) {
  if (byte == 0) return "a NUL byte";
  if (byte > 0x20 && byte < 0x7f) return std::string("'") + static_cast<char>(byte) + "'";
  return "byte " + byteInHex(byte);
}

JsonError readJsonString(JsonCursor& cursor, std::string& out) {
  const TextPosition start = cursor.position;
  cursor.advance();
  for (;;) {
    if (cursor.atEnd()) return fail(start, "the string that begins here is not closed");
    const unsigned char byte = cursor.peek();
    if (byte == '"') {
      cursor.advance();
      return {};
    }
    if (byte == '\\') {
      if (JsonError error = readEscape(cursor, start, out); error.failed()) return error;
      continue;
    }
    if (byte == 0) return fail(cursor.position, "a NUL byte inside a string");
    if (byte < 0x20) return fail(cursor.position, controlCharacterMessage(byte));
    const std::size_t length = utf8SequenceLength(cursor.text, cursor.offset);
    if (length == 0) {
      return fail(cursor.position, "byte " + byteInHex(byte) +
                                       " inside a string is not UTF-8; save the file as UTF-8");
    }
    out.append(cursor.text.substr(cursor.offset, length));
    for (std::size_t i = 0; i < length; ++i) cursor.advance();
  }
}

}  // namespace business
