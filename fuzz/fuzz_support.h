#pragma once

// What every fuzz target shares: the loaders' messages, short inputs that stand for long texts,
// and the property check that reports a finding.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace business::fuzzing {

// isSystemMessage tells whether |text| is exactly one of the messages the loaders write.
bool isSystemMessage(std::string_view text);

// expandedText is |input| itself, unless it begins with a NUL byte: then it describes a long
// text in a few bytes, a 24-bit big-endian count and then a head, a unit and a tail separated by
// NUL bytes, and the text is the head, the unit |count| times and the tail, cut at
// kMaxExpandedSize bytes. A short input then stands for a manifest at the size limits (1 MiB),
// which inputs of that size would make slow to run and mutate; a manifest that begins with a NUL
// byte is refused at its first byte anyway.
inline constexpr std::size_t kMaxExpandedSize = 2 << 20;
std::string expandedText(std::string_view input);

// A property that must hold; a violation aborts, which the fuzzer reports as a finding.
inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
  }
}

}  // namespace business::fuzzing
