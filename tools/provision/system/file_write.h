#pragma once

// Putting a new file in place through a temporary file, atomically and durably, with a last word
// before the temporary file is made and before the rename that makes it live; and checking that
// a dry run's write could begin.

#include <cstdint>
#include <functional>
#include <string>

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/unique_fd.h"

namespace business {

// Asked before the temporary file is created and again just before the rename: false cancels
// the write, as an interrupt does.
using WriteGoesOn = std::function<bool()>;

struct FileWriteFacts {
  bool named = true;       // false when the random source gave no temporary file name
  bool cancelled = false;  // |goesOn| said no: the target is as it was, the temporary file
                           // removed (replace.removalError says when it could not be)
  std::string temporaryPath;
  ReplaceFacts replace;

  bool failed() const { return !named || cancelled || replace.failed(); }
};

// writeFileInPlace puts |contents| in place at |target| through the temporary file that
// temporaryPathFor names with |tag| (replaceFileDurably's steps), asking |goesOn| first.
FileWriteFacts writeFileInPlace(const std::string& target, ByteView contents, std::uint32_t tag,
                                const WriteGoesOn& goesOn);

// writeStore puts the store |image| in place at |records|, its temporary file named with a
// random tag.
FileWriteFacts writeStore(const std::string& records, ByteView image, const WriteGoesOn& goesOn);

// checkStoreDirectoryWritable is the errno with which a write would fail to create its
// temporary file in |lockedDirectory|, or 0 when it may.
int checkStoreDirectoryWritable(const UniqueFd& lockedDirectory);

}  // namespace business
