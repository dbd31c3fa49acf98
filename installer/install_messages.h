#pragma once

// The installer's words: every failure as one line without the program's name, naming the file,
// what is wrong and what to do, with a status of sysexits.h; the words of a pair that does not
// inspect are the operator tool's, so that both name the step and the slot alike.

#include <string>

#include "installer/install.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/operator_error.h"

namespace business {

// installError says why installPair refused or failed to install |stagedDirectory| as the data
// directory of |settings|, from |facts|.
OperatorError installError(const std::string& stagedDirectory, const InstallSettings& settings,
                           const InstallFacts& facts);

// installedLine names what installPair installed, and where the former contents went.
std::string installedLine(const std::string& stagedDirectory, const InstallSettings& settings,
                          const InstallFacts& facts);

}  // namespace business
