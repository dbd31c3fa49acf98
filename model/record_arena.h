#pragma once

// The arena that holds the strings and lists of one record file's records, so that decoding
// takes a few blocks instead of one for every string.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "model/record_string.h"
#include "model/string_list.h"

namespace business {

// RecordArena holds the bytes and list entries of the records decoded from one record file:
// one bump allocation each, from blocks taken from the heap as the records need them, and all
// released together when the last record that borrows from it goes. A file's records then
// touch a few contiguous pages, instead of a heap block for every string and every list. It
// keeps nothing secret: records hold no key material. Its callers are the slot decoder's, whose
// sizes come from one 468-byte plaintext, far from any overflow.
class RecordArena {
 public:
  RecordArena() = default;
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;
  ~RecordArena();

  // Copies |text| into the arena and points |target| at the copy.
  void copyInto(std::string_view text, RecordString* target) {
    char* bytes = text.empty() ? nullptr : allocate(text.size(), 1);
    if (bytes != nullptr) std::memcpy(bytes, text.data(), text.size());
    target->borrow(bytes, text.size());
  }

  // Takes the buffer that holds the record file, |size| bytes, into the arena's keeping. Its
  // pages are in memory already, since the file was read into them, and once a slot has been
  // opened its bytes are read no more: recycleImageUpTo lets the strings decoded after that
  // take them, instead of pages of a block that they would touch for the first time.
  void keepImage(std::unique_ptr<std::uint8_t[]> image, std::size_t size) {
    image_ = std::move(image);
    imageSize_ = size;
    recycledNext_ = recycledEnd_ = reinterpret_cast<char*>(image_.get());
  }
  // The kept image's bytes before |offset| are free for strings and lists; nothing without an
  // image.
  void recycleImageUpTo(std::size_t offset) {
    if (image_ != nullptr && offset <= imageSize_) {
      recycledEnd_ = reinterpret_cast<char*>(image_.get()) + offset;
    }
  }

  // Makes |list| a list of |count| empty entries in the arena and returns them, for copyInto
  // to fill.
  RecordString* makeList(std::size_t count, StringList* list);

 private:
  friend class RecordArenaRef;

  // Blocks are this large unless one allocation needs more: a full record takes about 650 bytes.
  static constexpr std::size_t kBlockSize = 64 * 1024 - 64;

  // From the free part of the kept image when it has room, else from the last block.
  char* allocate(std::size_t size, std::size_t alignment) {
    if (char* bytes = bump(recycledNext_, recycledEnd_, size, alignment)) return bytes;
    if (char* bytes = bump(next_, end_, size, alignment)) return bytes;
    return allocateInNewBlock(size);
  }
  // |size| bytes, more than none, aligned to |alignment| from [next, end), or null when they do
  // not fit.
  static char* bump(char*& next, char* end, std::size_t size, std::size_t alignment) {
    const std::size_t skip =
        static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(next)) & (alignment - 1);
    if (static_cast<std::size_t>(end - next) < size + skip) return nullptr;
    char* bytes = next + skip;
    next = bytes + size;
    return bytes;
  }
  char* allocateInNewBlock(std::size_t size);

  struct Block {
    Block* previous;
  };
  Block* last_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::unique_ptr<std::uint8_t[]> image_;
  std::size_t imageSize_ = 0;
  char* recycledNext_ = nullptr;  // the free part of the kept image
  char* recycledEnd_ = nullptr;
  std::atomic<std::size_t> holders_{0};
};

// A counted reference to a RecordArena: the arena lives while any reference to it does.
class RecordArenaRef {
 public:
  RecordArenaRef() noexcept = default;
  RecordArenaRef(const RecordArenaRef& other) noexcept : arena_(other.arena_) { hold(); }
  RecordArenaRef(RecordArenaRef&& other) noexcept : arena_(other.arena_) { other.arena_ = nullptr; }
  RecordArenaRef& operator=(RecordArenaRef other) noexcept {
    std::swap(arena_, other.arena_);
    return *this;
  }
  ~RecordArenaRef() { drop(); }

  static RecordArenaRef make();
  RecordArena* get() const noexcept { return arena_; }
  explicit operator bool() const noexcept { return arena_ != nullptr; }

 private:
  void hold() noexcept {
    if (arena_ != nullptr) arena_->holders_.fetch_add(1, std::memory_order_relaxed);
  }
  void drop() noexcept;

  RecordArena* arena_ = nullptr;
};

}  // namespace business
