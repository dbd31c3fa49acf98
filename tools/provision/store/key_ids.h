#pragma once

// Key IDs: 16 lowercase hex digits that name a key without revealing it, the first 8 bytes of
// the SHA-256 of a fixed ASCII label followed by the 32 key bytes. Each kind of key has its own
// label, so that the ID of one key never equals that of another kind of key with the same bytes.

#include <string>
#include <string_view>

#include "common/business_key_buffer.h"

namespace business {

inline constexpr std::string_view kContainerKeyIdLabel = "business container key id v1";
inline constexpr std::string_view kBusinessKeyIdLabel = "business key id v1";

// containerKeyId names the container key this program was built with, so that an operator can
// tell which build a key file belongs to.
std::string containerKeyId();

// businessKeyId names |key|, so that an operator can tell which business key a key file holds
// and which one a store was tried with.
std::string businessKeyId(const BusinessKey& key);

}  // namespace business
