#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "model/business_record.h"

namespace business {

// Field rules, on raw bytes. A letter is ASCII A-Z or a-z and a digit ASCII 0-9; no byte of
// 0x80 or above is either.

// 1 to 31 letters, digits, "+", "-", "." or "_"; not "." or "..".
bool isNameToken(std::string_view value);
// 1 to 31 bytes, at least 3 dot-separated segments, each a lowercase letter followed by
// lowercase letters, digits and "_".
bool isPackageName(std::string_view value);
// 1 to 127 bytes, no leading or trailing "/", no backslash, every segment a name token.
bool isRelativePath(std::string_view value);
// 2 to 127 bytes: "." then letters, digits, "$", "_" and ".".
bool isServiceClassName(std::string_view value);
// 1 to 255 bytes, no NUL, with a "=" that is not the first byte.
bool isEnvironmentEntry(std::string_view value);
// Exactly |length| bytes of 0-9 and a-f.
bool isLowerHex(std::string_view value, std::size_t length);

// encodeStringList writes |list| in the string list area encoding. More than 64 entries fails
// at once and leaves |out| untouched; an entry longer than 255 bytes or holding a NUL fails
// when it is reached, leaving a partial encoding that the caller discards.
bool encodeStringList(const StringList& list, Bytes* out);

// validateBusinessRecord checks an active record against the rules of its kind; an inactive
// record always passes. On failure the error text is replaced by the message of the first step
// that failed.
bool validateBusinessRecord(const BusinessRecord& record, std::string* errorText);

}  // namespace business
