#pragma once

// A key file and a store inspected as a device would, with what a refusal is worded from.

#include <string>

#include "inspect/inspection.h"
#include "tools/provision/store/key_file.h"

namespace business {

struct PairInspection {
  InspectionResult result;
  KeyFileFacts key;   // when the key was unavailable
  std::string keyId;  // the business key ID of the key file, when the store was refused

  bool failed() const { return result.status != kInspectionSucceeded; }
};

// inspectPair runs the inspection of |keyPath| and |recordsPath| without writing anything.
PairInspection inspectPair(const std::string& keyPath, const std::string& recordsPath);

}  // namespace business
