#pragma once

// Suggestions for a name the operator mistyped: a field, an option or a command is named with
// the valid one it most likely stands for, when one is close enough to be what was meant.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace business {

// editDistance is the least number of edits that turn |from| into |to|, an edit being the
// insertion, deletion or substitution of one byte or the swap of two adjacent bytes, and no
// part of the text edited twice (the optimal string alignment distance). Bytes are compared as
// they are: "Kind" is one edit from "kind".
std::size_t editDistance(std::string_view from, std::string_view to);

// closestName is the first of |candidates| at the least distance from |typed|, when that
// distance is at most 2 edits and less than half the length of |typed|; nothing otherwise, and
// nothing when |typed| is itself one of them.
std::optional<std::string_view> closestName(std::string_view typed,
                                            std::span<const std::string_view> candidates);

// suggestionFor is what a message adds for |typed|: "; did you mean \"nativeName\"?" for the
// closest name, or nothing when none is close.
std::string suggestionFor(std::string_view typed, std::span<const std::string_view> candidates);

}  // namespace business
