#pragma once

// What a file holds, when it is one an operator may give in the wrong place: told from its
// first bytes, and for a key file from whether it loads as one.

#include <cstdint>
#include <string>
#include <string_view>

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

// kindOfFile tells the kind of the file at |path|, reading no more than its first bytes when it
// does not load as a business key file. Nothing is followed at the last component.
FileKind kindOfFile(const std::string& path);

}  // namespace business
