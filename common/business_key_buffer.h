#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace business {

inline constexpr std::size_t kBusinessKeySize = 32;

// The 32-byte business key, owned by its caller and wiped with wipeBusinessKey.
using BusinessKey = std::array<std::uint8_t, kBusinessKeySize>;

}  // namespace business
