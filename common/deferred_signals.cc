#include "common/deferred_signals.h"

#include <unistd.h>

#include <array>
#include <ctime>
#include <string>

namespace business {
namespace {

constexpr std::array<int, 3> kHeldSignals = {SIGINT, SIGTERM, SIGHUP};

// What a handler installed at the final release writes before the signal ends the process, one
// line per held signal, made before the handler may run: a handler may not allocate. They are
// never destroyed, since the handlers stay until the process is gone: a signal that comes while
// it exits, after its static objects were destroyed, still finds its line.
std::array<std::string, 3>& linesAtRelease() {
  static auto* lines = new std::array<std::string, 3>;
  return *lines;
}

std::size_t indexOf(int signal) {
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) {
    if (kHeldSignals[i] == signal) return i;
  }
  return kHeldSignals.size();
}

void sayAndEnd(int signal) {
  const std::size_t index = indexOf(signal);
  if (index < kHeldSignals.size()) {
    const std::string& line = linesAtRelease()[index];
    if (!line.empty() && ::write(STDERR_FILENO, line.data(), line.size()) < 0) {
      // Nowhere left to say it; the signal ends the process all the same.
    }
  }
  // The handler does not hold the signal back while it runs (SA_NODEFER): with its default
  // action back, this ends the process by it.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

DeferredSignals::DeferredSignals() {
  sigemptyset(&deferred_);
  for (const int signal : kHeldSignals) {
    // One that the process was started with ignored, as nohup and a shell's background jobs
    // start it, stays ignored: held back, it would be kept pending and cancel the run.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&deferred_, signal);
  }
  sigprocmask(SIG_BLOCK, &deferred_, &previous_);
}

DeferredSignals::~DeferredSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int DeferredSignals::pending() const {
  sigset_t arrived;
  if (sigpending(&arrived) != 0) return 0;
  for (const int signal : kHeldSignals) {
    if (sigismember(&deferred_, signal) == 1 && sigismember(&arrived, signal) == 1) return signal;
  }
  return 0;
}

int DeferredSignals::take() {
  const int signal = pending();
  if (signal == 0) return 0;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // It is pending and blocked, so this returns at once with it.
  const timespec now{0, 0};
  return sigtimedwait(&only, nullptr, &now) == signal ? signal : 0;
}

void DeferredSignals::releaseSaying(const std::function<std::string(int signal)>& lineFor) {
  for (std::size_t i = 0; i < kHeldSignals.size(); ++i) {
    const int signal = kHeldSignals[i];
    if (sigismember(&deferred_, signal) != 1) continue;
    linesAtRelease()[i] = lineFor ? lineFor(signal) : std::string();
    struct sigaction action {};
    action.sa_handler = sayAndEnd;
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void endBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Only a signal that the process may not receive ends up here.
  ::_exit(128 + signal);
}

}  // namespace business
