// Preloaded into the inspector by its end-to-end test: every request of 64 KiB or more fails as
// it would with memory exhausted, so the record file's buffer cannot be had. Smaller requests go
// to the C library's allocator.
#include <errno.h>
#include <stddef.h>

void* __libc_malloc(size_t size);

void* malloc(size_t size) {
  if (size >= 65536) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}
