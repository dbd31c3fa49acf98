#pragma once

// Writing a record store into place, and checking that a dry run's write could begin.

#include <string>

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/unique_fd.h"

namespace business {

struct StoreWriteFacts {
  bool named = true;  // false when the random source gave no temporary file name
  ReplaceFacts replace;

  bool failed() const { return !named || replace.failed(); }
};

// writeStore puts |image| in place at |records| through a temporary file, atomically and
// durably (replaceFileDurably).
StoreWriteFacts writeStore(const std::string& records, ByteView image);

// checkStoreDirectoryWritable is the errno with which a write would fail to create its
// temporary file in |lockedDirectory|, or 0 when it may.
int checkStoreDirectoryWritable(const UniqueFd& lockedDirectory);

}  // namespace business
