// store/: the steps on files, which hand back what happened as values: input guards, locks,
// durable writes, the stores a seal prepares and finds, the new pairs of rekey and stage.

#include "tools/provision/store/deferred_signals.h"

namespace business {

DeferredSignals::DeferredSignals() {
  sigset_t deferred;
  sigemptyset(&deferred);
  sigaddset(&deferred, SIGINT);
  sigaddset(&deferred, SIGTERM);
  sigaddset(&deferred, SIGHUP);
  sigprocmask(SIG_BLOCK, &deferred, &previous_);
}

DeferredSignals::~DeferredSignals() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace business
