#include "installer/directory_exchange.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>  // RENAME_EXCHANGE, from glibc 2.28 on
#if !defined(RENAME_EXCHANGE)
#include <linux/fs.h>
#endif

namespace business {

bool exchangeEntries(int firstParent, const std::string& first, int secondParent,
                     const std::string& second) {
  // Through the system call itself: glibc before 2.28 and bionic before API level 30 have no
  // renameat2 wrapper, while the kernels of the devices have had the call since Linux 3.15.
  return ::syscall(SYS_renameat2, firstParent, first.c_str(), secondParent, second.c_str(),
                   static_cast<unsigned>(RENAME_EXCHANGE)) == 0;
}

}  // namespace business
