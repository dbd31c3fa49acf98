// Preloaded into business-install by its end-to-end test: a library's destructor runs once the
// program's own have, its static objects gone. This one appends a line to the file
// BUSINESS_HELD_EXIT_MARK and then waits 10 s, so that a signal the test sends lands while the
// process exits.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

__attribute__((destructor)) static void holdTheExit(void) {
  const char* mark = getenv("BUSINESS_HELD_EXIT_MARK");
  if (mark == NULL) return;
  const int markFd = open(mark, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (markFd >= 0) {
    if (write(markFd, "held\n", 5) != 5) abort();
    close(markFd);
  }
  for (int wait = 0; wait < 1000; ++wait) {
    const struct timespec tenMilliseconds = {0, 10 * 1000 * 1000};
    nanosleep(&tenMilliseconds, NULL);
  }
}
