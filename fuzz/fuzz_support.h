#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace business::fuzzing {

// isSystemMessage tells whether |text| is exactly one of the messages the loaders write.
bool isSystemMessage(std::string_view text);

// A property that must hold; a violation aborts, which the fuzzer reports as a finding.
inline void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
  }
}

}  // namespace business::fuzzing
