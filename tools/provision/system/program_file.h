#pragma once

// Reading a program file whole, for its build note: through a symbolic link too, since it holds
// nothing secret and programs are often installed behind links.

#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace business {

// Larger than any build of the programs, debug information included; a larger file is no
// program of this project, and is not read into memory.
inline constexpr std::uint64_t kMaxProgramFileSize = 256 * 1024 * 1024;

enum class ProgramFileStep : std::uint8_t {
  None,
  Open,        // |error| says why
  Examine,     // fstat failed with |error|
  NotRegular,  // of |type|
  TooLarge,    // |size| bytes, more than kMaxProgramFileSize
  Read,        // |error| says why; 0 when the file ended early
};

struct ProgramFileFacts {
  ProgramFileStep step = ProgramFileStep::None;
  int error = 0;
  std::uint32_t type = 0;
  std::uint64_t size = 0;

  bool failed() const { return step != ProgramFileStep::None; }
};

// readProgramFile reads the file at |path| whole into |contents|.
ProgramFileFacts readProgramFile(const std::string& path, Bytes& contents);

}  // namespace business
