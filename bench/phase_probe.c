/* The marks of common/phase_marks.h for the benchmark's probe builds: the clock at every mark,
   the minor page faults at the coarse ones, all added up by step and written to descriptor 3 at
   the last mark. The probe builds are measured apart from the programs the benchmark times,
   which have no marks at all. */
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "bench/phase_report.h"

static struct BusinessPhaseReport report;
static enum BusinessPhase timePhase = kPhaseStaticInit;  /* the step the clock runs for */
static enum BusinessPhase faultPhase = kPhaseStaticInit; /* the step faults are counted for */
static int64_t timeStart;
static int64_t faultStart;
static int64_t faultCount;

static int64_t nowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int64_t minorFaults(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

/* A coarse mark ends both the step the clock runs for and the one faults count for. A split
   mark ends only the first; while the two are the same step, its time is counted when the
   coarse step ends, so that a step holding splits (the slot loop) gets its whole time. */
void businessPhaseMark(enum BusinessPhase phase, int faults) {
  const int64_t now = nowNs();
  if (timePhase != faultPhase) report.ns[timePhase] += now - timeStart;
  if (faults) {
    const int64_t count = minorFaults();
    report.ns[faultPhase] += now - faultStart;
    report.faults[faultPhase] += count - faultCount;
    faultPhase = phase;
    faultStart = now;
    faultCount = count;
  }
  timePhase = phase;
  timeStart = now;
}

void businessPhaseDone(void) {
  businessPhaseMark(kPhaseTeardown, 1);
  report.doneNs = timeStart;
  report.doneFaults = faultCount;
  ssize_t written = write(BUSINESS_PHASE_FD, &report, sizeof report);
  (void)written; /* a run without the benchmark's descriptor has nobody to tell */
}

/* Before every initialiser of the program itself (the shared libraries' have run). */
static void startProbe(void) {
  report.startNs = timeStart = faultStart = nowNs();
  report.startFaults = faultCount = minorFaults();
}
__attribute__((section(".preinit_array"), used)) static void (*const probeStart)(void) = startProbe;
