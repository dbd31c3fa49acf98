#include "tools/provision/cli/output.h"

#include <sysexits.h>
#include <unistd.h>

#include <cerrno>

#include "common/bytes.h"
#include "common/deferred_signals.h"
#include "common/file_io.h"
#include "tools/provision/messages/output_messages.h"

namespace business {

void writeErrorLine(const std::string& line) {
  const std::string whole = "business-provision: " + line + "\n";
  writeFully(STDERR_FILENO, asBytes(whole));  // nowhere left to report a failure of this one
}

namespace {

// The output, then the file that follows it, then the close, which may report an error late.
bool writeOutput(const CommandResult& result) {
  if (!result.outputFile) return writeAndClose(STDOUT_FILENO, asBytes(result.output));
  if (!writeFully(STDOUT_FILENO, asBytes(result.output)) ||
      !copyFile(result.outputFile->fd(), STDOUT_FILENO)) {
    const int error = errno;
    ::close(STDOUT_FILENO);
    errno = error;
    return false;
  }
  return writeAndClose(STDOUT_FILENO, {});
}

// The result's warnings, output, then its error or its notice; the exit status.
int writeLines(const CommandResult& result) {
  for (const std::string& warning : result.warnings) writeErrorLine(warning);
  // A standard output that was closed at the start is /dev/null opened read-only by now, so a
  // write to it fails with EBADF as it would have.
  if ((!result.output.empty() || result.outputFile) && !writeOutput(result)) {
    writeErrorLine(outputFailureLine(errno, result.done));
    return EX_IOERR;
  }
  if (result.status != 0) {
    writeErrorLine(result.error);
  } else if (!result.notice.empty()) {
    writeErrorLine(result.notice);
  }
  return result.status;
}

}  // namespace

int writeResult(const CommandResult& result) {
  const int status = writeLines(result);
  const Interruption interruption = interruptionOf(result);
  if (!interruption.line.empty()) writeErrorLine(interruption.line);
  if (interruption.signal != 0) endBySignal(interruption.signal);
  // One that comes after that last look still says what stays before it ends the run.
  if (result.heldSignals) {
    result.heldSignals->releaseSaying([&result](int signal) {
      const std::string line = result.interruptedLine ? result.interruptedLine(signal) : "";
      return line.empty() ? line : "business-provision: " + line + "\n";
    });
  }
  return status;
}

}  // namespace business
