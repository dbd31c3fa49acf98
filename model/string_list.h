#pragma once

// StringList: an ordered list of a record's strings, its own or borrowed from a record file's
// arena.

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "model/record_string.h"

namespace business {

// StringList is an ordered list of RecordStrings: a pointer to its entries and their count. A
// list decoded from a record file is a span of entries in that file's arena; any other list
// owns a heap array of entries that own their bytes. Like RecordString it behaves as a value: a
// copy, an edit or a mutable access of a borrowed list first gives it entries of its own, so
// no edit reaches the arena, which other records share.
class StringList {
 public:
  using value_type = RecordString;
  using size_type = std::size_t;
  using iterator = RecordString*;
  using const_iterator = const RecordString*;

  StringList() noexcept = default;
  StringList(std::initializer_list<std::string_view> entries);
  explicit StringList(std::size_t count);  // |count| empty entries
  StringList(std::size_t count, std::string_view entry);
  StringList(const StringList& other);
  StringList(StringList&& other);
  ~StringList() { release(); }

  StringList& operator=(const StringList& other);
  StringList& operator=(StringList&& other);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const RecordString* begin() const noexcept { return entries_; }
  const RecordString* end() const noexcept { return entries_ + size_; }
  const RecordString& operator[](std::size_t i) const noexcept { return entries_[i]; }
  const RecordString& front() const noexcept { return entries_[0]; }
  const RecordString& back() const noexcept { return entries_[size_ - 1]; }

  // Mutable access gives a borrowed list entries of its own first; begin() and end() both do,
  // so that they agree whichever is called first.
  RecordString* begin() { return ownEntries(); }
  RecordString* end() { return ownEntries() + size_; }
  RecordString& operator[](std::size_t i) { return ownEntries()[i]; }
  RecordString& front() { return ownEntries()[0]; }
  RecordString& back() { return ownEntries()[size_ - 1]; }

  void reserve(std::size_t capacity);
  void clear() noexcept;
  void pop_back() noexcept;
  RecordString& push_back(RecordString entry);
  template <typename... Args>
  RecordString& emplace_back(Args&&... args) {
    return push_back(RecordString(std::forward<Args>(args)...));
  }
  RecordString* insert(const RecordString* position, RecordString entry);

  friend bool operator==(const StringList& a, const StringList& b) noexcept;

 private:
  friend class RecordArena;

  bool borrowed() const noexcept { return capacity_ == 0 && size_ != 0; }
  RecordString* ownEntries();
  void grow(std::size_t capacity);
  void release() noexcept;

  RecordString* entries_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // 0 for a list without entries of its own
};

}  // namespace business
