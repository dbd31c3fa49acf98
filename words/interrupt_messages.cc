#include "words/interrupt_messages.h"

#include <signal.h>

#include "words/shown_path.h"

namespace business {

std::string signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

OperatorError cancelledWriteError(const std::string& path, std::string_view what, int signal,
                                  std::string_view then) {
  return {128 + signal, shownPath(path) + ": interrupted by " + signalName(signal) +
                            " before the new " + std::string(what) + " was put in place" +
                            std::string(then)};
}

std::string finishedWriteLine(const std::string& path, std::string_view what, int signal) {
  return shownPath(path) + ": interrupted by " + signalName(signal) + " after the new " +
         std::string(what) + " was put in place, so the run finished; the new " +
         std::string(what) + " stays";
}

}  // namespace business
