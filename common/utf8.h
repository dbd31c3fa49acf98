#pragma once

// Well-formed UTF-8, measured and decoded one sequence at a time, for the checks that refuse
// anything else.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace business {

// utf8SequenceLength returns the length (1 to 4) of the well-formed UTF-8 sequence that starts
// at |at| in |text|, or 0 when the bytes there are not one: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// decodeUtf8 returns the code point of |sequence|, one well-formed sequence as
// utf8SequenceLength measures it.
std::uint32_t decodeUtf8(std::string_view sequence);

}  // namespace business
