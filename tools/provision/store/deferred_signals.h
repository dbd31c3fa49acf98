#pragma once

// DeferredSignals holds back SIGINT, SIGTERM and SIGHUP while it lives: a file write that
// began goes on to its end (the temporary file renamed into place or removed), and a signal
// that arrived meanwhile is delivered when the holder goes out of scope, ending the process with
// that signal's usual status. So an interrupted create-key or seal leaves no temporary file, and
// no copy of a key, behind; only a kill that cannot be caught does, which the next run on the
// same target removes.

#include <signal.h>

namespace business {

class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace business
