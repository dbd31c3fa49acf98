// business-inspect: takes no arguments and reads no environment; the two paths are built in.
#include "inspect/inspection.h"

int main() { return business::runInspection(BUSINESS_KEY_PATH, BUSINESS_RECORDS_PATH); }
