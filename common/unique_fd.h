#pragma once

// UniqueFd: a descriptor that closes on every path.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace business {

// UniqueFd owns one file descriptor and closes it when it goes out of scope, on every path.
// closeNow() closes early and returns close's result, for callers that must see it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  bool operator!() const = delete;  // an fd of 0 is valid; use valid()

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  int release() { return std::exchange(fd_, -1); }

  // reset keeps errno, so that a descriptor closed while unwinding a failure does not change
  // the errno its message reports.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int savedErrno = errno;
      ::close(fd_);
      errno = savedErrno;
    }
    fd_ = fd;
  }

  int closeNow() { return valid() ? ::close(release()) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace business
