#pragma once

// The container key's size and the two tables it is made from, which each program links in.

#include <array>
#include <cstddef>
#include <cstdint>

namespace business {

inline constexpr std::size_t kContainerKeySize = 32;

// The container key is never stored whole: it is the byte-wise XOR of these two tables. They
// are defined outside this library, by the object that the program links in: the tables
// generated from the build's key setting, or the fixed test tables of the test programs.
extern const std::array<std::uint8_t, kContainerKeySize> kContainerKeyTableA;
extern const std::array<std::uint8_t, kContainerKeySize> kContainerKeyTableB;

}  // namespace business
