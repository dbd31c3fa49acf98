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

enum class FileWriteStep : std::uint8_t {
  None,
  Name,       // the random source gave no temporary file name
  Cancelled,  // |goesOn| said no: the target is as it was, the temporary file removed
              // (replace.removalError says when it could not be)
  Replace,    // |replace| says which step of the replacement failed
};

struct FileWriteFacts {
  FileWriteStep step = FileWriteStep::None;
  std::string temporaryPath;
  ReplaceFacts replace;

  bool failed() const { return step != FileWriteStep::None; }
};

// writeFileInPlace puts |contents| in place at |target| through the temporary file that
// temporaryPathFor names with |tag| (replaceFileDurably's steps), asking |goesOn| first.
FileWriteFacts writeFileInPlace(const std::string& target, ByteView contents, std::uint32_t tag,
                                const WriteGoesOn& goesOn);

// writeStore puts the store |image| in place at |records|, its temporary file named with a
// random tag.
FileWriteFacts writeStore(const std::string& records, ByteView image, const WriteGoesOn& goesOn);

enum class WritableStep : std::uint8_t {
  None,    // a write may create its temporary file
  Access,  // this run may not write or search the directory: |error| says why
};

struct WritableFacts {
  WritableStep step = WritableStep::None;
  int error = 0;

  bool failed() const { return step != WritableStep::None; }
};

// checkStoreDirectoryWritable tells whether a write could create its temporary file in
// |lockedDirectory|.
WritableFacts checkStoreDirectoryWritable(const UniqueFd& lockedDirectory);

}  // namespace business
