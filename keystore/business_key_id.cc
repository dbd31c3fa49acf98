#include "keystore/business_key_id.h"

#include <algorithm>
#include <array>

#include "common/crypto.h"
#include "common/secure_wipe.h"

namespace business {
namespace {

constexpr std::size_t kMaxLabelSize = 32;
static_assert(kBusinessKeyIdDomain.size() <= kMaxLabelSize);

}  // namespace

std::string keyIdOf(std::string_view label, std::span<const std::uint8_t, kBusinessKeySize> key) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  constexpr std::size_t kIdBytes = 8;
  // Label and key hashed from one buffer on the stack, so that the key is copied nowhere else.
  std::array<std::uint8_t, kMaxLabelSize + kBusinessKeySize> input{};
  const std::size_t labelSize = std::min(label.size(), kMaxLabelSize);
  std::copy_n(label.begin(), labelSize, input.begin());
  std::copy(key.begin(), key.end(), input.begin() + static_cast<std::ptrdiff_t>(labelSize));
  Sha256Digest digest = sha256(ByteView(input).first(labelSize + key.size()));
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

std::string businessKeyIdOf(const BusinessKey& key) { return keyIdOf(kBusinessKeyIdDomain, key); }

}  // namespace business
