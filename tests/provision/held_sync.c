// Preloaded into business-provision by its end-to-end test, as a disk that is slow to sync: the
// fsync numbered BUSINESS_HELD_SYNC (from 1) of the process first appends a line to the file
// BUSINESS_HELD_SYNC_MARK, so that the test knows the program is there, and then waits until a
// SIGINT, SIGTERM or SIGHUP is pending (held back by the program; one that is not ends it here),
// for at most 10 s, or until the file BUSINESS_HELD_SYNC_RELEASE exists, before it syncs. Every
// other fsync goes straight through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int syncs;

static int signalPending(void) {
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}

int fsync(int fd) {
  int (*realFsync)(int) = NULL;
  void* symbol = dlsym(RTLD_NEXT, "fsync");
  memcpy(&realFsync, &symbol, sizeof realFsync);
  const char* held = getenv("BUSINESS_HELD_SYNC");
  const char* mark = getenv("BUSINESS_HELD_SYNC_MARK");
  if (held != NULL && mark != NULL && ++syncs == atoi(held)) {
    const int markFd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (markFd >= 0) {
      if (write(markFd, "held\n", 5) != 5) abort();
      close(markFd);
    }
    const char* release = getenv("BUSINESS_HELD_SYNC_RELEASE");
    for (int wait = 0;
         wait < 1000 && !signalPending() && (release == NULL || access(release, F_OK) != 0);
         ++wait) {
      const struct timespec tenMilliseconds = {0, 10 * 1000 * 1000};
      nanosleep(&tenMilliseconds, NULL);
    }
  }
  return realFsync(fd);
}
