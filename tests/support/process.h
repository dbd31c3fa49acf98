#pragma once

// Starting a program under test the way a device or a supervisor may: its environment, its
// standard descriptors, SIGPIPE and failing system calls, and what it printed and how it ended.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace business::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// Where a started program finds one of its standard descriptors.
enum class Stream {
  Pipe,        // a pipe to the runner: it reads standard output and error to their end, and
               // writes ProgramRun::inputText to standard input, then closes it
  DevNull,     // /dev/null
  DevFull,     // /dev/full: every write fails with ENOSPC
  Closed,      // the descriptor is not open at all
  BrokenPipe,  // a pipe whose other end is already closed: a write fails with EPIPE, or raises
               // SIGPIPE, and a read sees end of file
};

// A system call that fails with |error| for the started program, as a kernel or a sandbox may
// refuse it: a seccomp filter installed just before the program starts (Linux only; where the
// filter cannot be installed the child exits with status 125 instead of starting it).
struct FailingSyscall {
  long number;  // SYS_getrandom, ...
  int error;
};

// ProgramRun is one start of a program: its command line, exactly its environment, its three
// standard descriptors, how it finds SIGPIPE (ignored, as a supervisor may leave it, or with
// its default action) and the system calls that fail for it.
struct ProgramRun {
  std::string program = {};
  std::vector<std::string> arguments = {};
  std::vector<std::string> environment = {};
  Stream input = Stream::DevNull;
  Stream output = Stream::Pipe;
  Stream error = Stream::Pipe;
  bool ignoreSigpipe = false;
  std::string inputText = {};  // for an input that is a Pipe
  std::vector<FailingSyscall> failingSyscalls = {};
  std::vector<int> ignoredSignals = {};  // set to be ignored when the program starts, as nohup does
};

// runProgram starts |run| and waits for it to end, collecting its exit status and the output and
// error streams that are pipes.
ProcessResult runProgram(const ProgramRun& run);

// runProgram runs |program| with |arguments| and exactly |environment|, no standard input, and
// collects its exit status and both output streams.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

// StartedProgram starts |run| and lets the test watch it while it runs; its output and error
// streams must be pipes. The program is killed and reaped if it is still running when the object
// goes out of scope.
class StartedProgram {
 public:
  explicit StartedProgram(const ProgramRun& run);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  // The next line of standard error, line feed included; what there is (possibly nothing) when
  // the stream ends first or nothing arrives for |timeoutMilliseconds|.
  std::string readErrorLine(int timeoutMilliseconds = 10000);
  // Whether the program has ended; it does not wait.
  bool finished();
  // Sends |signal| to the program while it has not been waited for (a program that ended but was
  // not waited for gets it too, and ignores it, being gone).
  void signal(int signal);
  // Waits for the end; the result's error stream holds what followed the lines already read.
  ProcessResult wait();
  // The program's process, to send it a signal.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string inputText_;
};

// runInChild calls |body| in a forked copy of the test process and returns its exit status,
// with the same conventions as ProcessResult (-1 and the signal when it did not exit). For code
// that changes process-wide state, such as the standard descriptors; |body| reports through
// its result, since an assertion failing in the child never reaches the test.
ProcessResult runInChild(const std::function<int()>& body);

}  // namespace business::testing
