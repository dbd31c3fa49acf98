// business-provision: the operator's tool that makes and checks the files business-inspect reads.
// main only dispatches: the command line (cli/) picks the command and runs it, and its result is
// written. CLI11's exceptions stay inside the command line; what else escapes ends here.

#include <sysexits.h>

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "common/standard_descriptors.h"
#include "tools/provision/cli/command_line.h"
#include "tools/provision/cli/output.h"

int main(int argc, char** argv) {
  if (!business::ensureStandardDescriptors()) return EX_OSERR;
  try {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    return business::writeResult(business::runCommandLine(arguments, business::writeErrorLine));
  } catch (const std::bad_alloc&) {
    business::writeErrorLine("out of memory");
    return EX_OSERR;
  } catch (const std::exception& error) {
    business::writeErrorLine(std::string("internal error: ") + error.what());
    return EX_SOFTWARE;
  }
}
