#pragma once

#include <string>
#include <vector>

namespace business::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// runProgram runs |program| with |arguments| and exactly |environment|, no standard input, and
// collects its exit status and both output streams.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

}  // namespace business::testing
