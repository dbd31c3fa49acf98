#pragma once

// Lines read from a descriptor through one fixed buffer, however long the input: a line
// longer than the buffer allows is handed over cut, and the rest of it skipped.

#include <cstddef>
#include <memory>
#include <string_view>

namespace business {

class LineReader {
 public:
  // |longest| is the longest line handed over whole.
  LineReader(int fd, std::size_t longest);

  // next sets |line| to the next line without its line feed (the last one may have none) and
  // |cut| to whether it was longer than |longest|. False at the end, or on a read error:
  // error() is then its errno.
  bool next(std::string_view* line, bool* cut);
  // restart reads |fd| from its start as a new reader would, in the same buffer: a directory
  // of reports allocates it once, not once a file.
  void restart(int fd);
  int error() const { return error_; }

 private:
  bool fill();

  int fd_;
  std::size_t longest_;
  std::size_t size_;
  // Not zeroed: only the bytes that reads put between begin_ and end_ are looked at, and a
  // report of a few lines then touches a few of its pages, not all of them.
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
  bool skipping_ = false;  // the rest of a cut line is still to come
  int error_ = 0;
};

}  // namespace business
