#include "words/key_ids.h"

#include <array>
#include <cstdint>

#include "container/deployment_record.h"

namespace business {

static_assert(kContainerKeySize == kBusinessKeySize);

std::string containerKeyId() {
  std::array<std::uint8_t, kContainerKeySize> key{};
  buildContainerKey(key);
  std::string id = keyIdOf(kContainerKeyIdLabel, key);
  wipeContainerKey(key);
  return id;
}

}  // namespace business
