#include "common/secure_wipe.h"

#include <cstring>

namespace business {

void secureWipe(void* data, std::size_t size) {
  volatile std::uint8_t* bytes = static_cast<volatile std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void secureZero(void* data, std::size_t size) {
  std::memset(data, 0, size);
  // The compiler must assume the asm reads the zeroed memory, so the memset stays.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace business
