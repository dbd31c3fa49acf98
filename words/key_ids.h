#pragma once

// The container key ID: which build a key file belongs to, named without revealing the key,
// as keystore/business_key_id.h names business keys, under a label of its own.

#include <string>
#include <string_view>

#include "keystore/business_key_id.h"

namespace business {

inline constexpr std::string_view kContainerKeyIdLabel = "business container key id v1";

// containerKeyId names the container key this program was built with, so that an operator can
// tell which build a key file belongs to.
std::string containerKeyId();

}  // namespace business
