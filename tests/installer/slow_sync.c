// Preloaded into business-install by its end-to-end test: every fsync first waits 15 ms, as on a
// slow flash device, so that a kill after a chosen delay stops the installer in the middle of
// its steps rather than before or after all of them.
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

int fsync(int fd) {
  const struct timespec wait = {0, 15 * 1000 * 1000};
  nanosleep(&wait, NULL);
  return (int)syscall(SYS_fsync, fd);
}
