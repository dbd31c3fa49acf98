#pragma once

// The byte types every layer passes around: an owned buffer, its views, and the casts between
// bytes and text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace business {

// Owned binary buffer. Names, paths and other text fields are std::string: byte strings with an
// explicit length, never converted or normalised.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;

inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace business
