#pragma once

// OperatorError is a failure as the operator sees it: an exit status of sysexits.h and one
// line for standard error, without the program's name.

#include <string>

namespace business {

struct OperatorError {
  int status = 0;
  std::string message;
};

}  // namespace business
