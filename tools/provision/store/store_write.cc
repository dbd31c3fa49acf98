#include "tools/provision/store/store_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/byte_reader.h"
#include "common/crypto.h"

namespace business {

StoreWriteFacts writeStore(const std::string& records, ByteView image) {
  StoreWriteFacts facts;
  std::uint8_t tagBytes[4];
  if (!randomBytes(tagBytes)) {
    facts.named = false;
    return facts;
  }
  std::uint32_t tag = 0;
  ByteReader(tagBytes).readU32(&tag);
  facts.replace = replaceFileDurably(records, temporaryPathFor(records, ::getpid(), tag), image);
  return facts;
}

int checkStoreDirectoryWritable(const UniqueFd& lockedDirectory) {
  // The temporary file is created in the directory, so writing and searching it is what the
  // write needs first; access checks them with the rights this run has.
  return ::faccessat(lockedDirectory.get(), ".", W_OK | X_OK, 0) == 0 ? 0 : errno;
}

}  // namespace business
