#pragma once

// A key file as the operator's tool loads and creates it: the load's facts, and what the file is
// when it is no sealed container, for the line that refuses it; a new key file put in place
// through the tool's own write, so that an interrupt can still cancel it before its rename.

#include <cstdint>
#include <string>

#include "container/deployment_record.h"
#include "keystore/business_key.h"
#include "tools/provision/store/file_kind.h"
#include "tools/provision/store/key_holder.h"
#include "tools/provision/system/file_write.h"

namespace business {

// keyFileFactsOf completes the facts of a load of |path| that gave |load|.
KeyFileFacts keyFileFactsOf(const std::string& path, const BusinessKeyFacts& load);

// loadKeyFile loads the key file |path| into |holder|, never creating one.
KeyFileFacts loadKeyFile(const std::string& path, KeyHolder& holder);

enum class KeyCreationStep : std::uint8_t {
  None,
  Generate,  // the random source gave no key
  Seal,      // sealing under the container key stopped as |seal| says
  Write,     // the write failed or was cancelled, as |write| says
};

struct KeyCreationFacts {
  KeyCreationStep step = KeyCreationStep::None;
  DeploymentFacts seal;
  FileWriteFacts write;

  bool failed() const { return step != KeyCreationStep::None; }
  bool cancelled() const {
    return step == KeyCreationStep::Write && write.step == FileWriteStep::Cancelled;
  }
};

// createKeyFile creates the key file |path|, where there is none, with a new random key kept in
// |holder|: the key file's payload sealed under this build's container key, as the key store
// writes it, and put in place as writeFileInPlace does, asking |goesOn|.
KeyCreationFacts createKeyFile(const std::string& path, KeyHolder& holder,
                               const WriteGoesOn& goesOn);

// businessKeyIdOfFile is the business key ID of the key file |path|; empty when it does not
// load.
std::string businessKeyIdOfFile(const std::string& path);

}  // namespace business
