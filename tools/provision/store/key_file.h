#pragma once

// A key file as the operator's tool loads it: the load's facts, and what the file is when it is
// no sealed container, for the line that refuses it.

#include <string>

#include "keystore/business_key.h"
#include "tools/provision/store/file_kind.h"
#include "tools/provision/store/key_holder.h"

namespace business {

struct KeyFileFacts {
  BusinessKeyFacts load;
  FileKind kind = FileKind::Other;  // for a file that is not sealed

  bool failed() const { return load.failed(); }
};

// keyFileFactsOf completes the facts of a load of |path| that gave |load|.
KeyFileFacts keyFileFactsOf(const std::string& path, const BusinessKeyFacts& load);

// loadKeyFile loads the key file |path| into |holder|, never creating one.
KeyFileFacts loadKeyFile(const std::string& path, KeyHolder& holder);

// createKeyFile creates the key file |path| with a new random key, kept in |holder|.
KeyFileFacts createKeyFile(const std::string& path, KeyHolder& holder);

// businessKeyIdOfFile is the business key ID of the key file |path|; empty when it does not
// load.
std::string businessKeyIdOfFile(const std::string& path);

}  // namespace business
