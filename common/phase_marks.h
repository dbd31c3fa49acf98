#pragma once

// Marks at the boundaries of the inspector's steps, for the whole-process benchmark: a build
// that defines BUSINESS_PHASE_MARKS links bench/phase_probe.c, which records the clock at each
// mark (and the process's minor page faults at the coarse ones) and hands the figures to the
// benchmark at the last. Every other build compiles the marks to nothing.

#ifdef __cplusplus
extern "C" {
#endif

// The steps, in the order a run goes through them. The three slot steps repeat for every slot
// and add up; they take the clock only, and their page faults count in SlotLoop.
enum BusinessPhase {
  kPhaseStart,       // from the benchmark's spawn to the first initialiser: loading, relocation
  kPhaseStaticInit,  // from there to main: the libraries' initialisers, then the program's
  kPhaseKeyFile,     // main to the business key in hand: the key file, libcrypto's first use
  kPhaseStoreRead,   // opening and reading the record file
  kPhaseSlotLoop,    // all 128 slots: the three steps below, and their page faults
  kPhaseSlotOpen,    // header checks and AES-256-GCM
  kPhaseSlotDecode,  // decoding and the first validation pass
  kPhaseSlotRest,    // the wipe, the generation check and the record list
  kPhaseDuplicates,  // the duplicate check with the second validation pass
  kPhaseReport,      // the fingerprints and the report's lines
  kPhaseWrite,       // writing the report
  kPhaseTeardown,    // from the last mark to the end of the process, seen by the benchmark
  kPhaseCount
};

#ifdef BUSINESS_PHASE_MARKS
// Ends the step in progress and begins |phase|; |faults| also reads the page fault count.
void businessPhaseMark(enum BusinessPhase phase, int faults);
// The last mark: ends the step in progress and hands every figure to the benchmark.
void businessPhaseDone(void);
#define BUSINESS_PHASE(phase) businessPhaseMark(phase, 1)
#define BUSINESS_PHASE_SPLIT(phase) businessPhaseMark(phase, 0)
#define BUSINESS_PHASE_DONE() businessPhaseDone()
#else
#define BUSINESS_PHASE(phase) ((void)0)
#define BUSINESS_PHASE_SPLIT(phase) ((void)0)
#define BUSINESS_PHASE_DONE() ((void)0)
#endif

#ifdef __cplusplus
}
#endif
