// store/: the steps on files, which hand back what happened as values: input guards, locks,
// durable writes, the stores a seal prepares and finds, the new pairs of rekey and stage.

#include "common/deferred_signals.h"

#include <unistd.h>

#include <ctime>
#include <initializer_list>

namespace business {

DeferredSignals::DeferredSignals() {
  sigemptyset(&deferred_);
  sigaddset(&deferred_, SIGINT);
  sigaddset(&deferred_, SIGTERM);
  sigaddset(&deferred_, SIGHUP);
  sigprocmask(SIG_BLOCK, &deferred_, &previous_);
}

DeferredSignals::~DeferredSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

int DeferredSignals::pending() const {
  sigset_t arrived;
  if (sigpending(&arrived) != 0) return 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&arrived, signal) == 1) return signal;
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
