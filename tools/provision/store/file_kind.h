#pragma once

// What a file holds, when it is one an operator may give in the wrong place: told from its
// first bytes, and for a key file from whether it loads as one.

#include <string>
#include <string_view>

#include "words/key_file_facts.h"

namespace business {

// kindOfFile tells the kind of the file at |path|, reading no more than its first bytes when it
// does not load as a business key file. Nothing is followed at the last component.
FileKind kindOfFile(const std::string& path);

}  // namespace business
