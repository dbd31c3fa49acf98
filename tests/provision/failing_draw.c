// Preloaded into business-provision by its end-to-end test, as a random source that fails part
// way: every draw from the kernel's source, through getrandom or syscall(SYS_getrandom), by the
// program or by libcrypto, appends a line to BUSINESS_DRAW_LOG when it is set, and the draw
// numbered BUSINESS_FAILING_DRAW (from 1) fails with EIO. Every other call goes straight through.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

static int draws;

// Counts the draw; nonzero when it is the one to fail.
static int failsNow(void) {
  ++draws;
  const char* log = getenv("BUSINESS_DRAW_LOG");
  if (log != NULL) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, "draw\n", 5) != 5) abort();
      close(fd);
    }
  }
  const char* failing = getenv("BUSINESS_FAILING_DRAW");
  return failing != NULL && draws == atoi(failing);
}

static long realSyscall(long number, long a, long b, long c, long d, long e, long f) {
  long (*real)(long, ...) = NULL;
  void* symbol = dlsym(RTLD_NEXT, "syscall");
  memcpy(&real, &symbol, sizeof real);
  return real(number, a, b, c, d, e, f);
}

// It reads six arguments whatever the call takes, as the C library's own syscall does; a
// sanitizer would take that for a read past the caller's arguments.
__attribute__((no_sanitize("address"))) long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(arguments, long);
  va_end(arguments);
  if (number == SYS_getrandom && failsNow()) {
    errno = EIO;
    return -1;
  }
  return realSyscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  if (failsNow()) {
    errno = EIO;
    return -1;
  }
  return realSyscall(SYS_getrandom, (long)buffer, (long)length, (long)flags, 0, 0, 0);
}
