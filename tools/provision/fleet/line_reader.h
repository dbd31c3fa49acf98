#pragma once

// Lines read from a descriptor through one fixed buffer, however long the input: a line
// longer than the buffer allows is handed over cut, and the rest of it skipped.

#include <cstddef>
#include <string_view>
#include <vector>

namespace business {

class LineReader {
 public:
  // |longest| is the longest line handed over whole.
  LineReader(int fd, std::size_t longest);

  // next sets |line| to the next line without its line feed (the last one may have none) and
  // |cut| to whether it was longer than |longest|. False at the end, or on a read error:
  // error() is then its errno.
  bool next(std::string_view* line, bool* cut);
  int error() const { return error_; }

 private:
  bool fill();

  int fd_;
  std::size_t longest_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
  bool skipping_ = false;  // the rest of a cut line is still to come
  int error_ = 0;
};

}  // namespace business
