#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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
      if (stream == Stream::BrokenPipe || isInput) {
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

// Reads the given descriptors until each reaches its end, appending to the matching sink.
void drain(std::vector<pollfd> fds, const std::vector<std::string*>& sinks) {
  std::size_t open = fds.size();
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

void waitFor(pid_t child, ProcessResult* result) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  result->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

ProcessResult runProgram(const ProgramRun& run) {
  std::vector<std::string> argv = {run.program};
  argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
  std::vector<std::string> envp = run.environment;
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);
  const ChildStream streams[3] = {openStream(run.input, true), openStream(run.output, false),
                                  openStream(run.error, false)};

  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::signal(SIGPIPE, run.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    sigset_t pipeSignal;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd].childEnd >= 0 && ::dup2(streams[fd].childEnd, fd) != fd) ::_exit(126);
    }
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd].childEnd < 0) ::close(fd);
    }
    ::execve(run.program.c_str(), argvPointers.data(), envpPointers.data());
    ::_exit(127);
  }
  std::vector<pollfd> collected;
  ProcessResult result;
  std::vector<std::string*> sinks;
  std::string* const outputs[3] = {nullptr, &result.out, &result.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (streams[fd].childEnd >= 0) ::close(streams[fd].childEnd);
    if (streams[fd].runnerEnd >= 0) {
      collected.push_back({streams[fd].runnerEnd, POLLIN, 0});
      sinks.push_back(outputs[fd]);
    }
  }
  drain(collected, sinks);
  waitFor(child, &result);
  return result;
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  return runProgram(ProgramRun{program, arguments, environment});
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
