// business-inspect: takes no arguments and reads no environment; the two paths are built in.
#include "common/standard_descriptors.h"
#include "inspect/inspection.h"

int main() {
  // Before anything is opened, so that neither file can take the place of a standard stream.
  if (!business::ensureStandardDescriptors()) return business::kReportNotWritten;
  return business::runInspection(BUSINESS_KEY_PATH, BUSINESS_RECORDS_PATH);
}
