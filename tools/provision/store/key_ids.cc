#include "tools/provision/store/key_ids.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "common/crypto.h"
#include "common/secure_wipe.h"
#include "container/deployment_record.h"

namespace business {
namespace {

static_assert(kContainerKeySize == kBusinessKeySize);
using Key = std::array<std::uint8_t, kBusinessKeySize>;

constexpr std::size_t kMaxLabelSize = 32;
static_assert(kContainerKeyIdLabel.size() <= kMaxLabelSize &&
              kBusinessKeyIdLabel.size() <= kMaxLabelSize);

// The label and the key are hashed from one buffer on the stack, wiped afterwards with the
// digest, whose other 24 bytes are never shown.
std::string keyIdOf(std::string_view label, const Key& key) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  constexpr std::size_t kIdBytes = 8;
  std::array<std::uint8_t, kMaxLabelSize + kBusinessKeySize> input{};
  const std::size_t labelSize = std::min(label.size(), kMaxLabelSize);
  std::copy_n(label.begin(), labelSize, input.begin());
  std::copy(key.begin(), key.end(), input.begin() + static_cast<std::ptrdiff_t>(labelSize));
  Sha256Digest digest = sha256(ByteView(input).first(labelSize + key.size()));
  secureWipeContents(input);
  std::string id;
  for (std::size_t i = 0; i < kIdBytes; ++i) {
    id += kHexDigits[digest[i] >> 4];
    id += kHexDigits[digest[i] & 0xf];
  }
  secureWipeContents(digest);
  return id;
}

}  // namespace

std::string containerKeyId() {
  Key key{};
  buildContainerKey(key);
  std::string id = keyIdOf(kContainerKeyIdLabel, key);
  wipeContainerKey(key);
  return id;
}

std::string businessKeyId(const BusinessKey& key) { return keyIdOf(kBusinessKeyIdLabel, key); }

}  // namespace business
