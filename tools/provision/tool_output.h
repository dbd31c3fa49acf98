#pragma once

// The one way the operator's tool writes to standard error: one line, after its name.

#include <string_view>

namespace business {

inline constexpr char kProgramName[] = "business-provision";

// writeErrorLine writes "business-provision: <message>" and a line feed to standard error.
void writeErrorLine(std::string_view message);

}  // namespace business
