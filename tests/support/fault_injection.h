#pragma once

// Fault injection at the platform and libcrypto calls of the code under test. Test programs that
// use it are linked with -Wl,--wrap=<call> for every call below (see tests/CMakeLists.txt), so
// the production code calls these wrappers without knowing it. While no plan is armed every
// wrapper passes straight through. Open and Fstat wrap the entry points that the C library's
// headers make of open and fstat, which on 32-bit glibc with 64-bit offsets and time are
// open64 and __fstat64_time64.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace business::testing {

enum class Call {
  Open,
  Fstat,
  Read,
  Write,
  Fchmod,
  Fsync,
  Close,
  Rename,
  Unlink,
  Getpid,
  RandBytes,  // getrandom, which fails as libcrypto's calls do: by returning 0
  CipherContextNew,
  DecryptFinal,     // EVP_DecryptFinal_ex
  AeadContextInit,  // EVP_AEAD_CTX_init (BoringSSL only)
  AeadOpen,         // EVP_AEAD_CTX_open_gather (BoringSSL only)
  Unlinkat,
};
const char* callName(Call call);

struct Fault {
  Call call;
  int occurrence = 1;  // 1 for the first call of that kind after arming
  long result = -1;    // returned instead of calling through (0 for an early end of file)
  int error = 0;       // errno set with the result
};

// isCryptoCall tells whether |call| is one of libcrypto's, which fail by returning 0.
bool isCryptoCall(Call call);

// failureOf is the failure of the |occurrence|-th |call| as its library reports one: 0 for
// libcrypto, -1 with EIO for the system.
Fault failureOf(Call call, int occurrence);

// FaultPlan arms faults for the lifetime of the object and records every wrapped call made
// meanwhile, in order. Only one plan may be armed at a time.
class FaultPlan {
 public:
  FaultPlan();
  ~FaultPlan();
  FaultPlan(const FaultPlan&) = delete;
  FaultPlan& operator=(const FaultPlan&) = delete;

  FaultPlan& fail(Fault fault);
  // Reads and writes transfer at most |bytes| per call, like a pipe or a slow device.
  FaultPlan& limitTransfers(std::size_t bytes);
  // The process kills itself with SIGKILL just before the |number|-th wrapped call (1-based,
  // all kinds counted), as a power cut would stop it.
  FaultPlan& killBeforeCall(std::size_t number);
  // The process raises |signal| just before the |number|-th wrapped call, as an operator's
  // interrupt or a supervisor's stop would arrive; the call is then made as usual, unless the
  // signal ended the process.
  FaultPlan& signalBeforeCall(std::size_t number, int signal);
  // getrandom gives these bytes, in order, instead of random ones.
  FaultPlan& scriptRandomBytes(ByteView bytes);

  const std::vector<Call>& calls() const;
  int count(Call call) const;
};

// runKilledBeforeCall runs |work| in a child process armed to kill itself before its |number|-th
// wrapped call, and waits for it. True when the child died that way; a child that finishes
// |work| without reaching that call exits normally and gives false.
bool runKilledBeforeCall(std::size_t number, const std::function<void()>& work);

// runSignalledBeforeCall runs |work| in a child process that raises |signal|, with its default
// action, just before its |number|-th wrapped call, and waits for it. It returns the signal that
// ended the child, or 0 when the child exited.
int runSignalledBeforeCall(std::size_t number, int signal, const std::function<void()>& work);

}  // namespace business::testing
