/* bench-floor KEY RECORDS OUTPUT: the least a process can do for the inspector's job. It reads
   the key file and the record file whole, the way the inspector does, and writes the bytes of
   OUTPUT (the inspector's own output for this store) line by line to standard output, with no
   crypto, no decoding and no C++ runtime. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/phase_marks.h"

static int readWhole(const char* path, char* buffer, size_t capacity, size_t* size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (size_t)status.st_size > capacity) {
    close(fd);
    return 0;
  }
  size_t done = 0;
  while (done < (size_t)status.st_size) {
    ssize_t got = read(fd, buffer + done, (size_t)status.st_size - done);
    if (got <= 0) {
      close(fd);
      return 0;
    }
    done += (size_t)got;
  }
  close(fd);
  *size = done;
  return 1;
}

int main(int argc, char** argv) {
  static char key[65576];
  static char records[65536];
  static char output[1 << 16];
  size_t keySize = 0;
  size_t recordsSize = 0;
  size_t outputSize = 0;
  BUSINESS_PHASE(kPhaseKeyFile);
  if (argc != 4 || !readWhole(argv[1], key, sizeof key, &keySize)) return 3;
  BUSINESS_PHASE(kPhaseStoreRead);
  if (!readWhole(argv[2], records, sizeof records, &recordsSize)) return 3;
  BUSINESS_PHASE(kPhaseReport);
  if (!readWhole(argv[3], output, sizeof output - 1, &outputSize)) return 3;
  output[outputSize] = '\0';
  for (char* line = output; *line != '\0';) {
    char* end = strchr(line, '\n');
    if (end == NULL) break;
    *end = '\0';
    puts(line);
    line = end + 1;
  }
  BUSINESS_PHASE_DONE();
  return 0;
}
