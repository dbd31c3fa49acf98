#include "tests/provision/commands/interrupted_run.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

#include "common/deferred_signals.h"
#include "tests/support/fault_injection.h"

namespace business {

InterruptedRun runInterrupted(std::size_t number, int signal,
                              const std::function<CommandResult()>& work) {
  int lines[2];
  if (::pipe(lines) != 0) std::abort();
  InterruptedRun run;
  run.endedBy = testing::runSignalledBeforeCall(number, signal, [&] {
    // The child's own calls go to the system directly, so that the wrapped calls it counts are
    // those of |work| alone.
    ::syscall(SYS_close, lines[0]);
    const CommandResult result = work();
    const Interruption interruption = interruptionOf(result);
    // Three lines: that there was a result, its error and its last line.
    const std::string text =
        "reported\n" + (result.status != 0 ? result.error : "") + "\n" + interruption.line + "\n";
    if (::syscall(SYS_write, lines[1], text.data(), text.size()) !=
        static_cast<long>(text.size())) {
      std::abort();
    }
    ::syscall(SYS_close, lines[1]);
    if (interruption.signal != 0) endBySignal(interruption.signal);
  });
  ::close(lines[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(lines[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(lines[0]);
  if (text.empty()) return run;
  run.reported = true;
  const std::size_t first = text.find('\n');
  const std::size_t second = text.find('\n', first + 1);
  run.error = text.substr(first + 1, second - first - 1);
  run.lastLine = text.substr(second + 1, text.size() - second - 2);
  return run;
}

}  // namespace business
