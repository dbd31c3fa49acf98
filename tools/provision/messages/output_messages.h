#pragma once

// The operator's words for a report that could not be written.

#include <string>

namespace business {

// outputFailureLine says that standard output could not be written, with the errno of the
// write (0 when a write took nothing) and |done|, what is already on disk, when it is not
// empty.
std::string outputFailureLine(int error, const std::string& done);

}  // namespace business
