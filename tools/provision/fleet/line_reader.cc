/*
 * Splits the bytes of a descriptor into lines inside one buffer, whose unread part lies between
 * begin_ and end_. next searches that part for a line feed and calls fill when it needs more. A
 * returned line points into the buffer, so it holds only until the following call of next.
 */
#include "tools/provision/fleet/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace business {
namespace {

constexpr std::size_t kBufferSize = 1 << 18;

}  // namespace

LineReader::LineReader(int fd, std::size_t longest)
    : fd_(fd),
      longest_(longest),
      size_(std::max(kBufferSize, 2 * longest + 2)),
      buffer_(std::make_unique_for_overwrite<char[]>(size_)) {}

void LineReader::restart(int fd) {
  fd_ = fd;
  begin_ = 0;
  end_ = 0;
  atEnd_ = false;
  skipping_ = false;
  error_ = 0;
}

// Moves what is left to the front and reads more behind it; false at the end or on error.
bool LineReader::fill() {
  if (atEnd_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.get() + end_, size_ - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = errno;
      atEnd_ = true;
      return false;
    }
    if (got == 0) {
      atEnd_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(got);
    return true;
  }
}

bool LineReader::next(std::string_view* line, bool* cut) {
  for (;;) {
    const char* start = buffer_.get() + begin_;
    const void* found = std::memchr(start, '\n', end_ - begin_);
    if (skipping_) {
      if (found == nullptr) {
        begin_ = end_;
        if (!fill()) return false;
        continue;
      }
      skipping_ = false;
      begin_ = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get()) + 1;
      continue;
    }
    if (found != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
      if (length <= longest_) {
        *line = std::string_view(start, length);
        *cut = false;
        begin_ += length + 1;
        return true;
      }
    }
    if (end_ - begin_ > longest_) {
      // Too long for a line: its start goes out cut, the rest up to its line feed is skipped.
      *line = std::string_view(start, longest_);
      *cut = true;
      // With |longest| 5, abcdefgh goes out as abcde, and the next call drops fgh and the line
      // feed.
      begin_ += longest_;
      skipping_ = true;
      return true;
    }
    if (!fill()) {
      // Unread bytes at the end are a last line without a line feed, but after a read error they
      // are withheld. fill may have moved them, so |start| no longer serves.
      if (error_ != 0 || begin_ == end_) return false;
      *line = std::string_view(buffer_.get() + begin_, end_ - begin_);
      *cut = false;
      begin_ = end_;
      return true;
    }
  }
}

}  // namespace business
