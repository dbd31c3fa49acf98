#pragma once

// RecordString: one byte string of a record, its own or borrowed from a record file's arena.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace business {

class RecordArena;
class StringList;

// RecordString is one byte string of a record, held as a pointer and a length: 16 bytes on a
// 64-bit target, 8 on a 32-bit one. Its bytes are either its own, one heap block, or borrowed
// from the arena of the record file it was decoded from, which the record keeps alive. Either
// way it behaves as a value: a copy always has bytes of its own, and so has the target of a
// move from a borrowed string (the source is emptied, as by any move), so no string outlives
// the arena it borrows from. Any byte may occur; nothing is converted, and there is no
// terminating NUL.
class RecordString {
 public:
  RecordString() noexcept = default;
  // Implicit, as for std::string: a record's fields are set from any text.
  RecordString(std::string_view text) { copyIn(text); }
  RecordString(const char* text) : RecordString(std::string_view(text)) {}
  RecordString(const std::string& text) : RecordString(std::string_view(text)) {}
  RecordString(std::size_t count, char byte);
  RecordString(const RecordString& other) : RecordString(other.view()) {}
  RecordString(RecordString&& other) { takeFrom(other); }
  ~RecordString() { release(); }

  RecordString& operator=(const RecordString& other);
  RecordString& operator=(RecordString&& other);
  RecordString& operator=(std::string_view text);
  RecordString& operator=(const char* text) { return *this = std::string_view(text); }
  RecordString& operator=(const std::string& text) { return *this = std::string_view(text); }

  std::string_view view() const noexcept { return {data_, size()}; }
  operator std::string_view() const noexcept { return view(); }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return sizeAndOwned_ & ~kOwned; }
  bool empty() const noexcept { return size() == 0; }
  const char* begin() const noexcept { return data_; }
  const char* end() const noexcept { return data_ + size(); }
  char operator[](std::size_t i) const noexcept { return data_[i]; }
  char front() const noexcept { return data_[0]; }
  char back() const noexcept { return data_[size() - 1]; }
  void clear() noexcept;

  // The reading side of std::string, through the view.
  static constexpr std::size_t npos = std::string_view::npos;
  std::size_t find(std::string_view text, std::size_t from = 0) const noexcept {
    return view().find(text, from);
  }
  std::size_t find(char byte, std::size_t from = 0) const noexcept {
    return view().find(byte, from);
  }
  std::size_t rfind(char byte, std::size_t from = npos) const noexcept {
    return view().rfind(byte, from);
  }
  std::string_view substr(std::size_t from, std::size_t count = npos) const {
    return view().substr(from, count);
  }
  bool starts_with(std::string_view text) const noexcept { return view().starts_with(text); }
  bool ends_with(std::string_view text) const noexcept { return view().ends_with(text); }

  friend bool operator==(const RecordString& a, const RecordString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const RecordString& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const RecordString& a, const std::string& b) noexcept {
    return a.view() == b;
  }
  friend bool operator==(const RecordString& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const RecordString& a, const RecordString& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const RecordString& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  friend class RecordArena;
  friend class StringList;

  // The top bit of the size says whether the bytes are the string's own: no allocation is ever
  // that large, so no size needs it.
  static constexpr std::size_t kOwned = ~(~std::size_t{0} >> 1);

  bool owned() const noexcept { return (sizeAndOwned_ & kOwned) != 0; }
  // Points at |size| bytes that another holder keeps alive, dropping what it held.
  void borrow(const char* data, std::size_t size) noexcept {
    release();
    data_ = data;
    sizeAndOwned_ = size;
  }
  void copyIn(std::string_view text);
  void takeFrom(RecordString& other);
  void release() noexcept;

  const char* data_ = nullptr;
  std::size_t sizeAndOwned_ = 0;
};

}  // namespace business
