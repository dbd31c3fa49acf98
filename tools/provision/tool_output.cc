#include "tools/provision/tool_output.h"

#include <unistd.h>

#include <string>

#include "common/bytes.h"
#include "common/file_io.h"

namespace business {

void writeErrorLine(std::string_view message) {
  std::string line = kProgramName;
  line += ": ";
  line += message;
  line += '\n';
  writeFully(STDERR_FILENO, asBytes(line));  // nowhere left to report a failure of this one
}

}  // namespace business
