#pragma once

// KeyHolder owns a business key for the length of a command and wipes it on every path out.

#include "common/business_key_buffer.h"
#include "keystore/business_key.h"

namespace business {

struct KeyHolder {
  BusinessKey key{};

  KeyHolder() = default;
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  ~KeyHolder() { wipeBusinessKey(&key); }
};

}  // namespace business
