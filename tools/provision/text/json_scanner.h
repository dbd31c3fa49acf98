#pragma once

// The byte-level reading of JSON text for parseJson (json_parser.h): a cursor that counts lines
// and characters as it moves, the words messages describe bytes with, and string literals.

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/provision/text/json_error.h"

namespace business {

inline bool isAsciiDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

struct JsonCursor {
  std::string_view text;
  std::size_t offset = 0;
  TextPosition position;  // of the byte at |offset|

  bool atEnd() const { return offset >= text.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(text[offset]); }
  bool at(char byte) const { return !atEnd() && text[offset] == byte; }
  bool atDigit() const { return !atEnd() && isAsciiDigit(peek()); }
  // advance moves past one byte; a line feed begins a line, a UTF-8 sequence is one column.
  void advance();
  void skipWhiteSpace();
  // found names what is at the cursor for a message: "'x'", "byte 0x80", "the end of the text".
  std::string found() const;
};

// describeByte names |byte| in a message: "'x'" when printable, "a NUL byte", "byte 0x0a".
std::string describeByte(unsigned char byte);

// readJsonString reads the string literal whose opening quote is at |cursor| into |out| as
// UTF-8 and moves the cursor past its closing quote. On failure the error it returns has the
// position and the message (not the path), and the cursor is left where the fault was found.
JsonError readJsonString(JsonCursor& cursor, std::string& out);

}  // namespace business
