#pragma once

// The business key file is a deployment record whose payload is exactly 40 bytes:
//
//   offset  width  content
//        0      8  magic "BUSKEY" 0x01 0x00, compared as one value
//        8     32  the business key

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/business_key_buffer.h"

namespace business {

inline constexpr std::array<std::uint8_t, 8> kBusinessKeyMagic = {'B', 'U', 'S',  'K',
                                                                  'E', 'Y', 0x01, 0x00};
inline constexpr std::size_t kBusinessKeyPayloadSize = kBusinessKeyMagic.size() + kBusinessKeySize;
static_assert(kBusinessKeyPayloadSize == 40);

// loadBusinessKey reads the key file at |path| into |key|. When |allowCreate| is true and no
// file exists, it generates a random key and stores it at |path| first. True exactly when |key|
// holds the business key. A null |key| fails at once and leaves the error text as it was. A key
// file that exists but is rejected is never rewritten.
bool loadBusinessKey(const std::string& path, bool allowCreate, BusinessKey* key,
                     std::string* errorText);

// wipeBusinessKey zeroes the 32 bytes at |key| with stores the compiler may not remove; it does
// nothing for a null pointer.
void wipeBusinessKey(BusinessKey* key);

}  // namespace business
