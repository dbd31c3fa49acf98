#pragma once

// Whether the system's random source gives bytes, asked before a command that needs random
// bytes draws any: libcrypto seeds itself from the same source, and BoringSSL ends the process
// when it fails, so a command finds out first and refuses with one line, having written nothing.

#include <cstdint>

namespace business {

enum class RandomSourceStep : std::uint8_t {
  None,  // the source gave the bytes
  Draw,  // getrandom failed with |error|, or gave too few bytes (EIO)
  Open,  // on a kernel without getrandom, /dev/urandom could not be opened
  Read,  // reading /dev/urandom failed with |error|, or it ended early (EIO)
};

struct RandomSourceFacts {
  RandomSourceStep step = RandomSourceStep::None;
  int error = 0;

  bool failed() const { return step != RandomSourceStep::None; }
};

// checkRandomSource draws a few bytes from the system's random source, as libcrypto seeds
// itself (getrandom, or /dev/urandom on a kernel without it), and discards them.
RandomSourceFacts checkRandomSource();

}  // namespace business
