// business-inspect: takes no arguments and reads no environment; the two paths are built in.
#include "common/phase_marks.h"
#include "common/standard_descriptors.h"
#include "inspect/inspection.h"

int main() {
  BUSINESS_PHASE(kPhaseKeyFile);
  // Before anything is opened, so that neither file can take the place of a standard stream.
  if (!business::ensureStandardDescriptors()) return business::kReportNotWritten;
  const int status = business::runInspection(BUSINESS_KEY_PATH, BUSINESS_RECORDS_PATH);
  BUSINESS_PHASE_DONE();
  return status;
}
