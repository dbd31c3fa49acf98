#pragma once

#include <string>
#include <vector>

namespace business::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, when one did
  std::string out;
  std::string err;
};

// runProgram runs |program| with |arguments| and exactly |environment|, no standard input, and
// collects its exit status and both output streams.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

// Where a standard stream of the program goes, for the ways output can fail to arrive.
enum class Stream {
  Collected,   // a pipe the test reads into ProcessResult
  Closed,      // the descriptor is closed when the program starts
  DeviceFull,  // /dev/full: every write fails with ENOSPC
  ReaderGone,  // a pipe whose reading end is already closed: EPIPE, or SIGPIPE
};

struct ProgramStreams {
  std::string input;  // written to standard input through a pipe
  bool inputClosed = false;
  Stream output = Stream::Collected;
  Stream error = Stream::Collected;
  bool ignoreSigpipe = false;  // the program starts with SIGPIPE ignored, as a supervisor may
};

// runProgram with the standard streams set up as |streams| says and an empty environment.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProgramStreams& streams);

}  // namespace business::testing
