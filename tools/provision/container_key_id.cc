#include "tools/provision/container_key_id.h"

#include <algorithm>
#include <array>

#include "common/crypto.h"
#include "common/secure_wipe.h"
#include "container/deployment_record.h"

namespace business {

std::string containerKeyId() {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  constexpr std::size_t kIdBytes = 8;
  std::array<std::uint8_t, kContainerKeyIdLabel.size() + kContainerKeySize> input{};
  std::copy(kContainerKeyIdLabel.begin(), kContainerKeyIdLabel.end(), input.begin());
  std::array<std::uint8_t, kContainerKeySize> key{};
  buildContainerKey(key);
  std::copy(key.begin(), key.end(), input.begin() + kContainerKeyIdLabel.size());
  wipeContainerKey(key);
  Sha256Digest digest = sha256(input);
  secureWipeContents(input);
  std::string id;
  for (std::size_t i = 0; i < kIdBytes; ++i) {
    id += kHexDigits[digest[i] >> 4];
    id += kHexDigits[digest[i] & 0xf];
  }
  secureWipeContents(digest);
  return id;
}

}  // namespace business
