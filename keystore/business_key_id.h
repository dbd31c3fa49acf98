#pragma once

// The business key ID names a business key without revealing it: 16 lowercase hex digits, the
// first 8 bytes of the SHA-256 of the ASCII label "business key id v1" followed by the 32 key
// bytes. The operator's tool prints it beside key files and stores, and the device's installer
// names the key of the pair it installs by it, so that the two can be compared. Other kinds of
// key are named the same way under labels of their own, so that the ID of one key never equals
// that of another kind of key with the same bytes.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/business_key_buffer.h"

namespace business {

inline constexpr std::string_view kBusinessKeyIdDomain = "business key id v1";

// keyIdOf is the ID of the 32-byte |key| under |label| (at most 32 bytes). The hashed bytes and
// the digest are wiped.
std::string keyIdOf(std::string_view label, std::span<const std::uint8_t, kBusinessKeySize> key);

// businessKeyIdOf is the business key ID of |key|.
std::string businessKeyIdOf(const BusinessKey& key);

}  // namespace business
