#include "model/record_arena.h"

#include <cstddef>
#include <new>

namespace business {

RecordArena::~RecordArena() {
  while (last_ != nullptr) {
    Block* previous = last_->previous;
    ::operator delete(last_);
    last_ = previous;
  }
}

// A block's first bytes link it to the one before; the rest is handed out. What was left in the
// block before stays unused: a slot's strings need far less than a block.
char* RecordArena::allocateInNewBlock(std::size_t size) {
  constexpr std::size_t kHeader = alignof(std::max_align_t);
  static_assert(sizeof(Block) <= kHeader);
  const std::size_t usable = size > kBlockSize ? size : kBlockSize;
  auto* block = static_cast<Block*>(::operator new(kHeader + usable));
  block->previous = last_;
  last_ = block;
  char* bytes = reinterpret_cast<char*>(block) + kHeader;
  next_ = bytes + size;
  end_ = bytes + usable;
  return bytes;
}

RecordString* RecordArena::makeList(std::size_t count, StringList* list) {
  list->release();
  if (count == 0) return nullptr;
  auto* entries = reinterpret_cast<RecordString*>(
      allocate(count * sizeof(RecordString), alignof(RecordString)));
  for (std::size_t i = 0; i < count; ++i) ::new (static_cast<void*>(entries + i)) RecordString();
  list->entries_ = entries;
  list->size_ = count;
  list->capacity_ = 0;
  return entries;
}

RecordArenaRef RecordArenaRef::make() {
  RecordArenaRef ref;
  ref.arena_ = new RecordArena;
  ref.hold();
  return ref;
}

void RecordArenaRef::drop() noexcept {
  if (arena_ != nullptr && arena_->holders_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete arena_;
  }
  arena_ = nullptr;
}

}  // namespace business
