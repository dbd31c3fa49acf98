#pragma once

// A temporary file that holds what would otherwise grow in memory with the fleet: written
// through a small buffer, read back from its start. It has no name from the start, so that
// nothing is left behind however the run ends.

#include <string>
#include <string_view>

#include "common/unique_fd.h"

namespace business {

class SpoolFile {
 public:
  // open makes the file in $TMPDIR, or /tmp; false with errno.
  bool open();
  bool append(std::string_view bytes);
  // appendFile appends what |other| holds, from its start.
  bool appendFile(SpoolFile& other);
  // rewind writes out what is buffered and goes back to the start, for reading through fd().
  bool rewind();
  int fd() const { return fd_.get(); }

 private:
  bool flush();

  UniqueFd fd_;
  std::string buffer_;
};

// spoolDirectory is where spool files are made: $TMPDIR when it is set, otherwise /tmp.
std::string spoolDirectory();

// copyFile copies what is left to read of |from| to |to|; false with errno.
bool copyFile(int from, int to);

}  // namespace business
