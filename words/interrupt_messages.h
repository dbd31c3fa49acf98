#pragma once

// The operator's words for a run that a held-back signal interrupted: before the rename that
// makes a new file live, the write was cancelled and the target is as it was; after it, the run
// finished and the new file stays.

#include <string>
#include <string_view>

#include "words/operator_error.h"

namespace business {

// signalName is "SIGINT", "SIGTERM" or "SIGHUP", or "signal N" for another.
std::string signalName(int signal);

// cancelledWriteError says that |signal| cancelled the write of |path|, a |what| ("store",
// "key file"), before its rename, then |then| (the target as it is, what was left). Its status
// is that of a process that the signal ended, 128 + |signal|, which is how a shell reports the
// run once it ends by the signal.
OperatorError cancelledWriteError(const std::string& path, std::string_view what, int signal,
                                  std::string_view then);

// finishedWriteLine says that |signal| arrived once the new |what| was in place at |path|, so
// the run finished and the file stays.
std::string finishedWriteLine(const std::string& path, std::string_view what, int signal);

}  // namespace business
