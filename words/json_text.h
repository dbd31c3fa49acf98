#pragma once

// Writing JSON text: byte strings as JSON string literals, for manifests and for messages, and
// the JSON paths that messages name a place in a document by (records[3].nativePath).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace business {

// quoteJson writes |bytes| as a JSON string literal. A byte that is not part of a UTF-8
// sequence cannot be written; it is replaced by U+FFFD and |exact|, when given, is set false.
// With |asciiOnly| every character outside printable ASCII is escaped, so that the literal
// stays on one line of plain ASCII whatever the bytes were.
std::string quoteJson(std::string_view bytes, bool asciiOnly, bool* exact = nullptr);

// quoteJsonShortened is quoteJson(bytes, true) of at most the first |maxBytes| bytes, cut
// before a UTF-8 sequence and followed by "..." when something was left out.
std::string quoteJsonShortened(std::string_view bytes, std::size_t maxBytes);

// quoteJsonElided is quoteJson(bytes, true) for one line of a message: when the escaped text is
// longer than |maxShown| characters, it keeps its first |head| and last |tail| characters around
// "..." (never cutting an escape or a character apart) and is followed by its length in bytes:
// "abc...xyz" (300 bytes).
std::string quoteJsonElided(std::string_view bytes, std::size_t maxShown, std::size_t head,
                            std::size_t tail);

// appendJsonPathName and appendJsonPathIndex extend a path such as records[3].nativePath. A
// name that is not an identifier is written as a quoted index: records[3]["a b"].
void appendJsonPathName(std::string& path, std::string_view name);
void appendJsonPathIndex(std::string& path, std::size_t index);

// appendUnicodeEscape appends "\uXXXX" for the UTF-16 code unit |unit|, in lowercase hex.
void appendUnicodeEscape(std::string& out, std::uint32_t unit);

// appendJsonCodePointEscape appends |codePoint| as JSON escapes: one "\uXXXX", or a surrogate
// pair above U+FFFF.
void appendJsonCodePointEscape(std::string& out, std::uint32_t codePoint);

}  // namespace business
