// business-inspect: takes no arguments and reads no environment; the data directory is built in.
#include "common/phase_marks.h"
#include "common/standard_descriptors.h"
#include "inspect/inspection.h"

int main() {
  BUSINESS_PHASE(kPhaseKeyFile);
  // Before anything is opened, so that neither file can take the place of a standard stream.
  if (!business::ensureStandardDescriptors()) return business::kReportNotWritten;
  const int status = business::runInspectionIn(BUSINESS_DATA_DIR);
  BUSINESS_PHASE_DONE();
  return status;
}
