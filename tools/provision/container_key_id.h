#pragma once

#include <string>
#include <string_view>

namespace business {

inline constexpr std::string_view kContainerKeyIdLabel = "business container key id v1";

// containerKeyId names the container key this program was built with, so that an operator can
// tell which build a key file belongs to: 16 lowercase hex digits, the first 8 bytes of the
// SHA-256 of the label above followed by the 32 key bytes. It reveals nothing of the key.
std::string containerKeyId();

}  // namespace business
