#pragma once

// A directory tree as the installer's tests compare it before and after an install: every
// entry's type, mode, owner and bytes.

#include <sys/types.h>

#include <map>
#include <string>

#include "common/bytes.h"

namespace business::testing {

// FileState is what an install could change of a file: its type and mode bits, owner and
// group, and its bytes (a link's target for a symbolic link).
struct FileState {
  unsigned mode = 0;  // st_mode, type bits included
  uid_t owner = 0;
  gid_t group = 0;
  Bytes contents;
  bool operator==(const FileState&) const = default;
};

// treeState is every entry under |root|, by its path below |root|, without following links;
// |root| itself is "". Empty when there is nothing at |root|.
std::map<std::string, FileState> treeState(const std::string& root);

}  // namespace business::testing
