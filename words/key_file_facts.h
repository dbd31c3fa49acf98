#pragma once

// What a load of a key file found: the key store's facts and, for a file that is not sealed,
// what it holds instead, for the line that refuses it.

#include <cstdint>
#include <string_view>

#include "keystore/business_key.h"

namespace business {

enum class FileKind : std::uint8_t {
  Other,
  BusinessKeyFile,  // it loads as a business key under this build's container key
  RecordStore,      // it begins as a sealed record store does
  SealedContainer,  // it begins as a sealed container does, of another kind or build
  Json,             // its first character after white space opens a JSON array or object
};

// kindOfFileStart tells the kind from the first bytes |start| of a file; it never answers
// BusinessKeyFile, which takes a key to tell.
FileKind kindOfFileStart(std::string_view start);

struct KeyFileFacts {
  BusinessKeyFacts load;
  FileKind kind = FileKind::Other;  // for a file that is not sealed

  bool failed() const { return load.failed(); }
};

}  // namespace business
