#pragma once

// What a program built with BUSINESS_PHASE_MARKS hands the benchmark at its last mark: one
// write of this structure to descriptor 3, which process_timer opens for it.

#include <stdint.h>

#include "common/phase_marks.h"

#define BUSINESS_PHASE_FD 3

struct BusinessPhaseReport {
  int64_t startNs;      // CLOCK_MONOTONIC at the program's first initialiser
  int64_t doneNs;       // and at its last mark
  int64_t startFaults;  // minor page faults of the process by its first initialiser
  int64_t doneFaults;   // and by its last mark
  int64_t ns[kPhaseCount];
  int64_t faults[kPhaseCount];  // for the steps that read the count; 0 for the others
};
