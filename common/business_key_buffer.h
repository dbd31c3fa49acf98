#pragma once

// The business key as a value every layer can hold: 32 bytes, owned and wiped by its caller.

#include <array>
#include <cstddef>
#include <cstdint>

namespace business {

inline constexpr std::size_t kBusinessKeySize = 32;

// The 32-byte business key, owned by its caller and wiped with wipeBusinessKey.
using BusinessKey = std::array<std::uint8_t, kBusinessKeySize>;

}  // namespace business
