#include "tools/provision/system/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "tools/provision/system/stopped.h"

namespace business {

FileWriteFacts writeFileInPlace(const std::string& target, ByteView contents, std::uint32_t tag,
                                const WriteGoesOn& goesOn) {
  FileWriteFacts facts;
  if (!goesOn()) {
    facts.step = FileWriteStep::Cancelled;
    return facts;
  }
  facts.temporaryPath = temporaryPathFor(target, ::getpid(), tag);
  facts.replace = writeTemporaryFileDurably(facts.temporaryPath, contents);
  if (facts.replace.failed()) {
    facts.step = FileWriteStep::Replace;
    return facts;
  }
  if (!goesOn()) {
    facts.step = FileWriteStep::Cancelled;
    if (::unlink(facts.temporaryPath.c_str()) != 0) facts.replace.removalError = errno;
    return facts;
  }
  facts.replace = putTemporaryFileInPlace(target, facts.temporaryPath);
  if (facts.replace.failed()) facts.step = FileWriteStep::Replace;
  return facts;
}

FileWriteFacts writeStore(const std::string& records, ByteView image, const WriteGoesOn& goesOn) {
  std::uint8_t tagBytes[4];
  if (!randomBytes(tagBytes)) return {FileWriteStep::Name, {}, {}};
  std::uint32_t tag = 0;
  ByteReader(tagBytes).readU32(&tag);
  return writeFileInPlace(records, image, tag, goesOn);
}

WritableFacts checkStoreDirectoryWritable(const UniqueFd& lockedDirectory) {
  // The temporary file is created in the directory, so writing and searching it is what the
  // write needs first; access checks them with the rights this run has.
  if (::faccessat(lockedDirectory.get(), ".", W_OK | X_OK, 0) == 0) return {};
  return stopped<WritableFacts>(WritableStep::Access, errno);
}

}  // namespace business
