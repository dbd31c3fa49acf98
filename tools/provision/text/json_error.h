#pragma once

// Where a JSON text is wrong and how: what the scanner and the parser report.

#include <cstddef>
#include <string>

namespace business {

// A place in the text: the line (1 for the first) and the column on it (1 for the first
// character; a UTF-8 sequence counts as one character).
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// What the scanner and the parser return: nothing failed while |message| is empty; every
// refusal has a message.
struct JsonError {
  TextPosition position;
  std::string path;  // where in the document, such as records[3].nativePath; empty at the top
  std::string message;

  bool failed() const { return !message.empty(); }
};

}  // namespace business
