#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace business::testing {
namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// The parent's end of one of the child's standard streams.
struct ParentEnd {
  int fd = -1;
  std::string* sink = nullptr;          // collected output
  const std::string* source = nullptr;  // input to write
  std::size_t written = 0;
};

// Writes the input and collects the output until every pipe is closed.
void exchange(std::vector<ParentEnd>& ends) {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    for (const ParentEnd& end : ends) {
      if (end.fd >= 0) {
        fds.push_back({end.fd, static_cast<short>(end.source ? POLLOUT : POLLIN), 0});
      }
    }
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    for (ParentEnd& end : ends) {
      const auto ready = std::find_if(fds.begin(), fds.end(), [&](const pollfd& p) {
        return p.fd == end.fd && p.revents != 0;
      });
      if (end.fd < 0 || ready == fds.end()) continue;
      if (end.source != nullptr) {
        const ssize_t put = end.written < end.source->size()
                                ? ::write(end.fd, end.source->data() + end.written,
                                          end.source->size() - end.written)
                                : 0;
        if (put > 0) end.written += static_cast<std::size_t>(put);
        if (put <= 0 || end.written == end.source->size()) {
          ::close(end.fd);
          end.fd = -1;
        }
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::read(end.fd, buffer, sizeof buffer);
      if (got > 0) {
        end.sink->append(buffer, static_cast<std::size_t>(got));
      } else {
        ::close(end.fd);
        end.fd = -1;
      }
    }
  }
}

// Prepares the child's side of |stream| for descriptor |target|; the parent keeps |parent|.
// Returns the descriptor the child puts at |target|, or -1 for a closed one.
int prepareStream(Stream stream, int target, int* parent) {
  int ends[2];
  switch (stream) {
    case Stream::Collected:
      if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
      *parent = target == 0 ? ends[1] : ends[0];
      return target == 0 ? ends[0] : ends[1];
    case Stream::Closed:
      return -1;
    case Stream::DeviceFull:
      return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    case Stream::ReaderGone:
      // Closed before the fork, so no process ever holds the reading end.
      if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
      ::close(ends[0]);
      return ends[1];
  }
  return -1;
}

ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, const ProgramStreams& streams,
                  bool inputFromDevNull) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<std::string> envp = environment;
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);

  int parentIn = -1;
  int parentOut = -1;
  int parentErr = -1;
  const int childIn = inputFromDevNull      ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                      : streams.inputClosed ? -1
                                            : prepareStream(Stream::Collected, 0, &parentIn);
  const int childOut = prepareStream(streams.output, 1, &parentOut);
  const int childErr = prepareStream(streams.error, 2, &parentErr);

  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    const int childFds[3] = {childIn, childOut, childErr};
    for (int fd = 0; fd < 3; ++fd) {
      if (childFds[fd] >= 0) {
        ::dup2(childFds[fd], fd);
      } else {
        ::close(fd);
      }
    }
    ::signal(SIGPIPE, streams.ignoreSigpipe ? SIG_IGN : SIG_DFL);
    ::execve(program.c_str(), argvPointers.data(), envpPointers.data());
    ::_exit(127);
  }
  for (const int fd : {childIn, childOut, childErr}) {
    if (fd >= 0) ::close(fd);
  }
  // A program that exits without reading its input must not kill the test with SIGPIPE.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  ProcessResult result;
  std::vector<ParentEnd> ends = {{parentIn, nullptr, parentIn >= 0 ? &streams.input : nullptr},
                                 {parentOut, &result.out, nullptr},
                                 {parentErr, &result.err, nullptr}};
  exchange(ends);
  ::sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  return run(program, arguments, environment, ProgramStreams{}, true);
}

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const ProgramStreams& streams) {
  return run(program, arguments, {}, streams, false);
}

}  // namespace business::testing
