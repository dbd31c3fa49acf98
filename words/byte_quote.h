#pragma once

// Bytes that are not UTF-8 written back exactly: a double-quoted string with C's escapes, as a
// version control system quotes such a path. Every byte outside printable ASCII is a backslash
// and three octal digits (a tab, a line feed and their kind by their letters), so that
// `printf '%b'` of the text between the quotes, or a shell's $'...', gives the bytes back.

#include <string>
#include <string_view>

namespace business {

// isUtf8 tells whether |bytes| is well-formed UTF-8 from end to end.
bool isUtf8(std::string_view bytes);

// quoteBytes writes |bytes| as "new\377.bin".
std::string quoteBytes(std::string_view bytes);

}  // namespace business
