#include "keystore/business_key_id.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/crypto.h"
#include "common/secure_wipe.h"

namespace business {

std::string businessKeyIdOf(const BusinessKey& key) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  constexpr std::size_t kIdBytes = 8;
  // Label and key hashed from one buffer on the stack, so that the key is copied nowhere else.
  std::array<std::uint8_t, kBusinessKeyIdDomain.size() + kBusinessKeySize> input{};
  std::copy(kBusinessKeyIdDomain.begin(), kBusinessKeyIdDomain.end(), input.begin());
  std::copy(key.begin(), key.end(),
            input.begin() + static_cast<std::ptrdiff_t>(kBusinessKeyIdDomain.size()));
  Sha256Digest digest = sha256(input);
  secureWipeContents(input);
  std::string id;
  id.reserve(2 * kIdBytes);
  for (std::size_t i = 0; i < kIdBytes; ++i) {
    id += kHexDigits[digest[i] >> 4];
    id += kHexDigits[digest[i] & 0xf];
  }
  secureWipeContents(digest);
  return id;
}

}  // namespace business
