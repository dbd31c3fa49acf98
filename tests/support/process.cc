#include "tests/support/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <utility>

namespace business::testing {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Moves |fd| above the standard descriptors, close-on-exec, so that setting up the child's
// descriptors 0 to 2 cannot overwrite it even when the test process itself lacks one of them.
int aboveStandard(int fd) {
  if (fd < 0) std::abort();
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) std::abort();
  ::close(fd);
  return moved;
}

// One standard descriptor of the child: what it gets (-1: closed) and, for a pipe, the
// runner's end.
struct ChildStream {
  int childEnd = -1;
  int runnerEnd = -1;
};

ChildStream openStream(Stream stream, bool isInput) {
  ChildStream result;
  switch (stream) {
    case Stream::Pipe:
    case Stream::BrokenPipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
      const int read = aboveStandard(ends[0]);
      const int write = aboveStandard(ends[1]);
      result.childEnd = isInput ? read : write;
      result.runnerEnd = isInput ? write : read;
      if (stream == Stream::BrokenPipe) {
        ::close(result.runnerEnd);
        result.runnerEnd = -1;
      }
      break;
    }
    case Stream::DevNull:
      result.childEnd =
          aboveStandard(::open("/dev/null", (isInput ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      break;
    case Stream::DevFull:
      result.childEnd =
          aboveStandard(::open("/dev/full", (isInput ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      break;
    case Stream::Closed:
      break;
  }
  return result;
}

// The runner's end of one of the child's standard streams.
struct RunnerEnd {
  int fd = -1;
  std::string* sink = nullptr;          // collected output
  const std::string* source = nullptr;  // input to write
  std::size_t written = 0;
};

// Writes the one input that has a source, or closes it once written, or reads one output;
// false when |end| reached its end and was closed.
bool serve(RunnerEnd& end) {
  if (end.source != nullptr) {
    const ssize_t put =
        end.written < end.source->size()
            ? ::write(end.fd, end.source->data() + end.written, end.source->size() - end.written)
            : 0;
    if (put > 0) end.written += static_cast<std::size_t>(put);
    if (put > 0 && end.written < end.source->size()) return true;
  } else {
    char buffer[4096];
    const ssize_t got = ::read(end.fd, buffer, sizeof buffer);
    if (got > 0) {
      end.sink->append(buffer, static_cast<std::size_t>(got));
      return true;
    }
  }
  ::close(end.fd);
  end.fd = -1;
  return false;
}

// Feeds the inputs and collects the outputs until every pipe is closed. SIGPIPE is ignored
// meanwhile: a program that exits without reading its input must not kill the test.
void exchange(std::vector<RunnerEnd>& ends) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::vector<pollfd> fds;
  std::vector<RunnerEnd*> served;
  for (;;) {
    fds.clear();
    served.clear();
    for (RunnerEnd& end : ends) {
      if (end.fd < 0) continue;
      fds.push_back({end.fd, static_cast<short>(end.source ? POLLOUT : POLLIN), 0});
      served.push_back(&end);
    }
    if (fds.empty()) break;
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) serve(*served[i]);
    }
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

void recordStatus(int status, ProcessResult* result) {
  result->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

void waitFor(pid_t child, ProcessResult* result) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  recordStatus(status, result);
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_ARM;
#elif defined(__i386__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_I386;
#endif

// The seccomp filter that makes each of |failing| fail with its errno and lets every other call
// through; calls of another architecture's numbering pass untouched.
std::vector<sock_filter> syscallFilter(const std::vector<FailingSyscall>& failing) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  for (const FailingSyscall& call : failing) {
    filter.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(call.number), 0, 1));
    filter.push_back(
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(call.error) & SECCOMP_RET_DATA)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return filter;
}

// Starts |run| with the descriptors |streams| and closes the child's ends of them in the
// runner; the runner's ends stay in |streams|.
pid_t startChild(const ProgramRun& run, ChildStream (&streams)[3]) {
  std::vector<std::string> argv = {run.program};
  argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
  std::vector<std::string> envp = run.environment;
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);
  std::vector<sock_filter> filter = syscallFilter(run.failingSyscalls);
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};

  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::signal(SIGPIPE, run.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    sigset_t pipeSignal;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    for (const int ignored : run.ignoredSignals) ::signal(ignored, SIG_IGN);
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd].childEnd >= 0 && ::dup2(streams[fd].childEnd, fd) != fd) ::_exit(126);
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd].childEnd < 0) ::close(fd);
    }
    if (!run.failingSyscalls.empty() &&
        (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)) {
      ::_exit(125);
    }
    ::execve(run.program.c_str(), argvPointers.data(), envpPointers.data());
    ::_exit(127);
  }
  for (ChildStream& stream : streams) {
    if (stream.childEnd >= 0) ::close(stream.childEnd);
    stream.childEnd = -1;
  }
  return child;
}

// When BUSINESS_TEST_TRANSCRIPT names a file, every program run to its end is appended to it:
// the test, the command line, the status and both streams. Two builds' transcripts, compared
// after tools/normalize-transcript.py names their random values, show whether a change altered
// anything an operator sees.
void appendToTranscript(const ProgramRun& run, const ProcessResult& result) {
  const char* const path = std::getenv("BUSINESS_TEST_TRANSCRIPT");
  if (path == nullptr || *path == '\0') return;
  std::ofstream transcript(path, std::ios::app | std::ios::binary);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  transcript << "=== " << (test != nullptr ? test->test_suite_name() : "") << '.'
             << (test != nullptr ? test->name() : "") << '\n'
             << "$ " << run.program.substr(run.program.rfind('/') + 1);
  for (const std::string& argument : run.arguments) transcript << ' ' << argument;
  transcript << "\n--- status " << result.status << " signal " << result.signal << "\n--- out\n"
             << result.out << "\n--- err\n"
             << result.err << '\n';
}

}  // namespace

ProcessResult runProgram(const ProgramRun& run) {
  ChildStream streams[3] = {openStream(run.input, true), openStream(run.output, false),
                            openStream(run.error, false)};
  const pid_t child = startChild(run, streams);
  ProcessResult result;
  std::vector<RunnerEnd> ends;
  std::string* const outputs[3] = {nullptr, &result.out, &result.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (streams[fd].runnerEnd < 0) continue;
    if (fd == 0) {
      ends.push_back({streams[fd].runnerEnd, nullptr, &run.inputText});
    } else {
      ends.push_back({streams[fd].runnerEnd, outputs[fd], nullptr});
    }
  }
  exchange(ends);
  waitFor(child, &result);
  appendToTranscript(run, result);
  return result;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  return runProgram(ProgramRun{program, arguments, environment});
}

StartedProgram::StartedProgram(const ProgramRun& run) : inputText_(run.inputText) {
  if (run.output != Stream::Pipe || run.error != Stream::Pipe) std::abort();
  ChildStream streams[3] = {openStream(run.input, true), openStream(run.output, false),
                            openStream(run.error, false)};
  pid_ = startChild(run, streams);
  input_ = streams[0].runnerEnd;
  output_ = streams[1].runnerEnd;
  error_ = streams[2].runnerEnd;
}

StartedProgram::~StartedProgram() {
  if (!ended_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
  }
  for (const int fd : {input_, output_, error_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string StartedProgram::readErrorLine(int timeoutMilliseconds) {
  std::string line;
  while (!line.ends_with('\n')) {
    pollfd ready{error_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMilliseconds) <= 0) break;
    char byte = 0;
    if (::read(error_, &byte, 1) != 1) break;
    line += byte;
  }
  return line;
}

bool StartedProgram::finished() {
  if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return ended_;
}

void StartedProgram::signal(int signal) {
  if (!ended_) ::kill(pid_, signal);
}

ProcessResult StartedProgram::wait() {
  ProcessResult result;
  std::vector<RunnerEnd> ends;
  if (input_ >= 0) ends.push_back({std::exchange(input_, -1), nullptr, &inputText_});
  ends.push_back({std::exchange(output_, -1), &result.out, nullptr});
  ends.push_back({std::exchange(error_, -1), &result.err, nullptr});
  exchange(ends);
  if (!ended_) {
    while (::waitpid(pid_, &status_, 0) < 0) {
    }
    ended_ = true;
  }
  recordStatus(status_, &result);
  return result;
}

ProcessResult runInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) ::_exit(body());
  ProcessResult result;
  waitFor(child, &result);
  return result;
}

}  // namespace business::testing
