#pragma once

// How a message names a file and what the system said of it: the words every message about a
// file shares.

#include <cstdint>
#include <string>
#include <string_view>

namespace business {

// shownPath is |path| as a message names it: as it stands when it is printable ASCII; as a JSON
// string literal, every other character escaped, when it is other UTF-8, so that the line stays
// one; and, when it is not UTF-8, which JSON cannot write, in double quotes with C's escapes,
// each other byte in octal ("new\377.bin"), which give its bytes back exactly.
std::string shownPath(std::string_view path);

// How a file was opened: without following a symbolic link as its last component, as every
// secret and every output is, or following it, as a program file is.
enum class LastComponent : unsigned char { NotFollowed, Followed };

// systemErrorText is the system's words for |error| (strerror), with what ELOOP means for a
// file opened without following a symbolic link.
std::string systemErrorText(int error, LastComponent opened = LastComponent::NotFollowed);

// fileTypeName names a file type that is not a regular file's: "a directory".
std::string fileTypeName(std::uint32_t type);

}  // namespace business
