#pragma once

// The one way business-provision writes: a command's result on standard output, and every
// line for the operator on standard error after the program's name.

#include <string>

#include "tools/provision/commands/command.h"

namespace business {

// writeErrorLine writes "business-provision: <line>" and a line feed to standard error.
void writeErrorLine(const std::string& line);

// writeResult writes |result|: its warnings, its output, then its error or its notice, then its
// last line; and returns the exit status, EX_IOERR when the output could not be written. When a
// held-back signal interrupted the run, it ends the process by that signal instead.
int writeResult(const CommandResult& result);

}  // namespace business
