#pragma once

// A command run in a child process that raises a signal just before one of its wrapped calls,
// then ends as business-provision does: once its lines are written, by the signal it held back.

#include <cstddef>
#include <functional>
#include <string>

#include "tools/provision/commands/command.h"

namespace business {

struct InterruptedRun {
  int endedBy = 0;        // the signal that ended the child, 0 when it exited
  bool reported = false;  // the command returned a result (the signal was held back)
  std::string error;      // the result's error line, when its status was not 0
  std::string lastLine;   // the line that went last for the signal
};

// runInterrupted runs |work| in a child that raises |signal| before its |number|-th wrapped
// call (testing::runSignalledBeforeCall), and reports what it said and how it ended, ending
// the child as the command line does (interruptionOf).
InterruptedRun runInterrupted(std::size_t number, int signal,
                              const std::function<CommandResult()>& work);

}  // namespace business
