#pragma once

// Wiping secrets with stores the compiler cannot remove, and the containers that wipe what they
// release.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace business {

// secureWipe overwrites |size| bytes at |data| with zero, one byte at a time, through volatile
// stores the compiler may neither remove nor merge, even when the bytes are never read again.
void secureWipe(void* data, std::size_t size);

// secureZero zeroes a block with one memset that a compiler barrier keeps from being removed;
// for bulk buffers such as slot plaintexts, where a byte loop would cost more than the rest of
// the work on them.
void secureZero(void* data, std::size_t size);

template <typename Container>
void secureWipeContents(Container& container) {
  secureWipe(container.data(), container.size() * sizeof(*container.data()));
}

// WipingAllocator wipes every block before handing it back, so that neither a release nor a
// reallocation by a growing vector leaves secret bytes in freed memory.
template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
  void deallocate(T* block, std::size_t count) noexcept {
    secureWipe(block, count * sizeof(T));
    std::allocator<T>{}.deallocate(block, count);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// SecretBytes owns secret bytes: key payloads and plaintexts. Callers still wipe it as soon as
// its content is no longer needed; the allocator only guarantees nothing escapes on release.
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace business
