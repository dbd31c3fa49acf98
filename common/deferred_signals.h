#pragma once

// DeferredSignals holds back SIGINT, SIGTERM and SIGHUP while it lives, from before a run writes
// its first file until its report is made: a signal that arrives meanwhile waits, so that the run
// can decide what it means. One that arrives before the rename that makes a new file live cancels
// the write (the run asks pending() just before it); one that arrives after it lets the run finish
// and report. Either way the run takes the signal (take) and ends by it once its lines are
// written (endBySignal), with that signal's usual status. A signal that was not taken is
// delivered when the holder goes out of scope. Only a kill that cannot be caught ends a run
// between its steps, leaving a temporary file that the next run on the same target removes.
// A signal that the process was started with ignored (nohup, a script's background job) is not
// held back: it stays ignored.

#include <signal.h>

#include <functional>
#include <string>

namespace business {

class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;

  // pending is the first held-back signal that has arrived, or 0; it stays pending.
  int pending() const;
  // take is the first held-back signal that has arrived, or 0; it is no longer pending, so it
  // is not delivered when the holder goes.
  int take();
  // releaseSaying lets the held-back signals through once the run has taken its last one: one
  // that arrives from then on (or arrived since the last take) first writes lineFor(signal),
  // a whole line for standard error or "" for none, then ends the process by the signal.
  void releaseSaying(const std::function<std::string(int signal)>& lineFor);

 private:
  sigset_t deferred_;
  sigset_t previous_;
};

// endBySignal ends the process by |signal| with its default action, as it would have ended
// had the signal not been held back. It does not return.
[[noreturn]] void endBySignal(int signal);

}  // namespace business
