#include "tools/provision/messages/output_messages.h"

#include <cerrno>
#include <cstring>

namespace business {

std::string outputFailureLine(int error, const std::string& done) {
  return std::string("cannot write to standard output: ") +
         (error == EBADF ? "it is closed"
          : error == 0   ? "nothing was written"
                         : std::strerror(error)) +
         (done.empty() ? "" : "; " + done);
}

}  // namespace business
