#include "model/record_string.h"

#include <cstring>
#include <new>

#include "model/string_list.h"

namespace business {

RecordString::RecordString(std::size_t count, char byte) {
  if (count == 0) return;
  char* bytes = new char[count];
  std::memset(bytes, byte, count);
  data_ = bytes;
  sizeAndOwned_ = count | kOwned;
}

void RecordString::copyIn(std::string_view text) {
  if (text.empty()) return;
  char* bytes = new char[text.size()];
  std::memcpy(bytes, text.data(), text.size());
  data_ = bytes;
  sizeAndOwned_ = text.size() | kOwned;
}

void RecordString::takeFrom(RecordString& other) {
  if (other.owned()) {
    data_ = other.data_;
    sizeAndOwned_ = other.sizeAndOwned_;
  } else {
    copyIn(other.view());  // bytes of its own, not the arena's
    other.release();
  }
  other.data_ = nullptr;
  other.sizeAndOwned_ = 0;
}

void RecordString::release() noexcept {
  if (owned()) delete[] data_;
  data_ = nullptr;
  sizeAndOwned_ = 0;
}

void RecordString::clear() noexcept { release(); }

RecordString& RecordString::operator=(const RecordString& other) {
  if (this != &other) *this = other.view();
  return *this;
}

RecordString& RecordString::operator=(RecordString&& other) {
  if (this != &other) {
    release();
    takeFrom(other);
  }
  return *this;
}

RecordString& RecordString::operator=(std::string_view text) {
  RecordString copy(text);  // |text| may lie in this string's own bytes
  release();
  takeFrom(copy);
  return *this;
}

StringList::StringList(std::initializer_list<std::string_view> entries) {
  reserve(entries.size());
  for (const std::string_view entry : entries) push_back(entry);
}

StringList::StringList(std::size_t count) {
  reserve(count);
  for (std::size_t i = 0; i < count; ++i) push_back(RecordString());
}

StringList::StringList(std::size_t count, std::string_view entry) {
  reserve(count);
  for (std::size_t i = 0; i < count; ++i) push_back(entry);
}

StringList::StringList(const StringList& other) {
  reserve(other.size_);
  for (const RecordString& entry : other) push_back(entry);
}

StringList::StringList(StringList&& other) {
  if (other.borrowed()) {
    *this = other;  // entries of its own, not the arena's
    other.clear();
    return;
  }
  std::swap(entries_, other.entries_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

StringList& StringList::operator=(const StringList& other) {
  if (this != &other) {
    StringList copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StringList& StringList::operator=(StringList&& other) {
  if (this != &other) {
    release();
    StringList taken(std::move(other));
    std::swap(entries_, taken.entries_);
    std::swap(size_, taken.size_);
    std::swap(capacity_, taken.capacity_);
  }
  return *this;
}

void StringList::release() noexcept {
  if (capacity_ != 0) {
    for (std::size_t i = 0; i < size_; ++i) entries_[i].~RecordString();
    ::operator delete(entries_);
  }
  entries_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void StringList::clear() noexcept {
  if (capacity_ == 0) {
    release();
    return;
  }
  for (std::size_t i = 0; i < size_; ++i) entries_[i].~RecordString();
  size_ = 0;
}

void StringList::pop_back() noexcept {
  --size_;
  if (capacity_ != 0) entries_[size_].~RecordString();
}

// Moves the entries to an array of |capacity| of the list's own. An entry is a pointer and a
// size, so it moves by copying the two; a borrowed entry is copied into bytes of its own.
void StringList::grow(std::size_t capacity) {
  auto* entries = static_cast<RecordString*>(::operator new(capacity * sizeof(RecordString)));
  for (std::size_t i = 0; i < size_; ++i) {
    RecordString* entry = ::new (static_cast<void*>(entries + i)) RecordString();
    if (capacity_ != 0) {
      entry->data_ = entries_[i].data_;
      entry->sizeAndOwned_ = entries_[i].sizeAndOwned_;
    } else {
      entry->copyIn(entries_[i].view());
    }
  }
  if (capacity_ != 0) ::operator delete(entries_);
  entries_ = entries;
  capacity_ = capacity;
}

void StringList::reserve(std::size_t capacity) {
  if (capacity > capacity_ && capacity >= size_) grow(capacity);
}

RecordString* StringList::ownEntries() {
  if (borrowed()) grow(size_);
  return entries_;
}

RecordString& StringList::push_back(RecordString entry) {
  if (size_ == capacity_ || capacity_ == 0) grow(size_ < 4 ? 4 : 2 * size_);
  RecordString* slot = ::new (static_cast<void*>(entries_ + size_)) RecordString(std::move(entry));
  ++size_;
  return *slot;
}

RecordString* StringList::insert(const RecordString* position, RecordString entry) {
  const std::size_t index = static_cast<std::size_t>(position - entries_);
  push_back(std::move(entry));
  // Rotates the new entry into place by swapping the pointer and size of neighbours.
  for (std::size_t i = size_ - 1; i > index; --i) {
    std::swap(entries_[i].data_, entries_[i - 1].data_);
    std::swap(entries_[i].sizeAndOwned_, entries_[i - 1].sizeAndOwned_);
  }
  return entries_ + index;
}

bool operator==(const StringList& a, const StringList& b) noexcept {
  if (a.size_ != b.size_) return false;
  for (std::size_t i = 0; i < a.size_; ++i) {
    if (a.entries_[i] != b.entries_[i]) return false;
  }
  return true;
}

}  // namespace business
