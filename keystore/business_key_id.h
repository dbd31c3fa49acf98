#pragma once

// The business key ID names a business key without revealing it: 16 lowercase hex digits, the
// first 8 bytes of the SHA-256 of the ASCII label "business key id v1" followed by the 32 key
// bytes. The operator's tool prints it beside key files and stores, and the device's installer
// names the key of the pair it installs by it, so that the two can be compared.

#include <string>
#include <string_view>

#include "common/business_key_buffer.h"

namespace business {

inline constexpr std::string_view kBusinessKeyIdDomain = "business key id v1";

// businessKeyIdOf is the business key ID of |key|. The hashed bytes and the digest are wiped.
std::string businessKeyIdOf(const BusinessKey& key);

}  // namespace business
