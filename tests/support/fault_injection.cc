/*
 * Sits between the code under test and the system or libcrypto calls it makes, so that a test can
 * make a chosen call fail, shorten transfers, script random bytes or raise a signal at a chosen
 * point. A FaultPlan arms one process-wide state, and its setters fill that state in. Each wrapper
 * first asks injected(), which records the call and may supply a result; otherwise the wrapper
 * goes on to the real function, sometimes with a reduced size or scripted data. The two run
 * functions do the same in a forked child, so that a fatal signal ends the child and not the test.
 */
#include "tests/support/fault_injection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#if !defined(BUSINESS_CRYPTO_OPENSSL)
#include <openssl/aead.h>
#endif
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace business::testing {
namespace {

// Zero in transferLimit means no limit. Zero in killBefore means no signal, because calls are
// numbered from 1. randomUsed counts the bytes of randomScript already handed out.
struct PlanState {
  bool armed = false;
  std::vector<Fault> faults;
  std::vector<Call> calls;
  std::size_t transferLimit = 0;
  std::size_t killBefore = 0;
  int killSignal = SIGKILL;
  Bytes randomScript;
  std::size_t randomUsed = 0;
};

// A function-local static is built on first use, so a wrapper reached during another file's static
// initialization still finds a valid, unarmed state.
PlanState& state() {
  static PlanState planState;
  return planState;
}

// Records the call and tells whether a fault replaces it; |result| then holds the value.
bool injected(Call call, long* result) {
  PlanState& plan = state();
  if (!plan.armed) return false;
  // The call being made is not recorded yet, hence the + 1: with killBefore 3 the signal is raised
  // when two calls are on record. If the process survives, the call goes on and can still meet a
  // fault.
  if (plan.calls.size() + 1 == plan.killBefore) ::raise(plan.killSignal);
  plan.calls.push_back(call);
  // The count includes the call just recorded, so occurrences start at 1. After Open, Write, Write
  // it is 2 for the second Write, which a fault with occurrence 2 then matches. Calls replaced by
  // a fault count too.
  const int occurrence = static_cast<int>(std::count(plan.calls.begin(), plan.calls.end(), call));
  for (const Fault& fault : plan.faults) {
    if (fault.call == call && fault.occurrence == occurrence) {
      *result = fault.result;
      errno = fault.error;
      return true;
    }
  }
  return false;
}

// With a limit of 3, a request for 10 bytes becomes 3 and a request for 2 stays 2.
std::size_t limited(std::size_t count) {
  const std::size_t limit = state().transferLimit;
  return state().armed && limit != 0 ? std::min(count, limit) : count;
}

}  // namespace

bool isCryptoCall(Call call) {
  return call == Call::RandBytes || call == Call::CipherContextNew || call == Call::DecryptFinal ||
         call == Call::AeadContextInit || call == Call::AeadOpen;
}

Fault failureOf(Call call, int occurrence) {
  if (isCryptoCall(call)) return {call, occurrence, 0, 0};
  return {call, occurrence, -1, EIO};
}

const char* callName(Call call) {
  switch (call) {
    case Call::Open:
      return "open";
    case Call::Fstat:
      return "fstat";
    case Call::Read:
      return "read";
    case Call::Write:
      return "write";
    case Call::Fchmod:
      return "fchmod";
    case Call::Fsync:
      return "fsync";
    case Call::Close:
      return "close";
    case Call::Rename:
      return "rename";
    case Call::Unlink:
      return "unlink";
    case Call::Getpid:
      return "getpid";
    case Call::RandBytes:
      return "getrandom";
    case Call::CipherContextNew:
      return "EVP_CIPHER_CTX_new";
    case Call::DecryptFinal:
      return "EVP_DecryptFinal_ex";
    case Call::AeadContextInit:
      return "EVP_AEAD_CTX_init";
    case Call::AeadOpen:
      return "EVP_AEAD_CTX_open_gather";
    case Call::Unlinkat:
      return "unlinkat";
  }
  // Reached for values that are no enumerator. The test that walks the calls by number stops at
  // this text, so a new enumerator without a case above would end that walk early.
  return "?";
}

FaultPlan::FaultPlan() {
  // The state is shared, so a second plan would wipe the faults and the record of the first.
  if (state().armed) std::abort();
  state() = PlanState{};
  state().armed = true;
}

FaultPlan::~FaultPlan() { state() = PlanState{}; }

FaultPlan& FaultPlan::fail(Fault fault) {
  state().faults.push_back(fault);
  return *this;
}

FaultPlan& FaultPlan::limitTransfers(std::size_t bytes) {
  state().transferLimit = bytes;
  return *this;
}

FaultPlan& FaultPlan::killBeforeCall(std::size_t number) {
  // Shares its setting with signalBeforeCall, so the later of the two calls replaces the earlier.
  return signalBeforeCall(number, SIGKILL);
}

FaultPlan& FaultPlan::signalBeforeCall(std::size_t number, int signal) {
  state().killBefore = number;
  state().killSignal = signal;
  return *this;
}

FaultPlan& FaultPlan::scriptRandomBytes(ByteView bytes) {
  state().randomScript.assign(bytes.begin(), bytes.end());
  state().randomUsed = 0;
  return *this;
}

// The reference is to the shared state, which the plan's destructor empties; copy the calls to
// keep them longer.
const std::vector<Call>& FaultPlan::calls() const { return state().calls; }

int FaultPlan::count(Call call) const {
  return static_cast<int>(std::count(state().calls.begin(), state().calls.end(), call));
}

// A child ended by another signal, such as SIGABRT from an abort in the work, also gives false.
bool runKilledBeforeCall(std::size_t number, const std::function<void()>& work) {
  return runSignalledBeforeCall(number, SIGKILL, work) == SIGKILL;
}

// The child starts with a copy of the parent's memory, an armed plan included. Call this with no
// plan armed, or the child aborts when it builds its own and SIGABRT is returned.
int runSignalledBeforeCall(std::size_t number, int signal, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) std::abort();
  if (child == 0) {
    // Whatever the test runner left for the signal, the child gets its default action.
    ::signal(signal, SIG_DFL);
    // A forked child inherits the signal mask. Were the signal still blocked, it would stay
    // pending and the work would run on to a normal exit.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    FaultPlan plan;
    plan.signalBeforeCall(number, signal);
    // What the work changes in memory stays in the child; only outside effects such as files reach
    // the parent. Leaving by _exit skips exit handlers and the flushing of output buffers copied
    // from the parent.
    work();
    ::_exit(0);
  }
  int status = 0;
  // A signal handled in the parent can interrupt the wait, which is then repeated.
  while (::waitpid(child, &status, 0) < 0) {
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace business::testing

using business::testing::Call;
using business::testing::injected;
using business::testing::limited;
using business::testing::state;

// The names the code's open and fstat calls bind to, as the build links them (the platform
// build wraps the plain names); WRAPPED(open) is then __wrap_open64 where the headers turn open
// into open64.
#ifndef BUSINESS_OPEN_ENTRY
#define BUSINESS_OPEN_ENTRY open
#endif
#ifndef BUSINESS_FSTAT_ENTRY
#define BUSINESS_FSTAT_ENTRY fstat
#endif
#define BUSINESS_JOIN(prefix, name) prefix##name
// The extra step lets the entry name expand before ## joins it: BUSINESS_OPEN_ENTRY becomes open,
// then __wrap_open. Joining at once would give __wrap_BUSINESS_OPEN_ENTRY.
#define BUSINESS_PREFIXED(prefix, name) BUSINESS_JOIN(prefix, name)
#define WRAPPED(name) BUSINESS_PREFIXED(__wrap_, BUSINESS_##name##_ENTRY)
#define REAL(name) BUSINESS_PREFIXED(__real_, BUSINESS_##name##_ENTRY)

extern "C" {

// The linker's --wrap option binds the __real_ names to the actual functions. It matches plain
// symbol names, so these declarations and the wrappers need C linkage.
int REAL(OPEN)(const char* path, int flags, ...);
int REAL(FSTAT)(int fd, struct stat* status);
ssize_t __real_read(int fd, void* buffer, size_t count);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_fchmod(int fd, mode_t mode);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
pid_t __real_getpid(void);
EVP_CIPHER_CTX* __real_EVP_CIPHER_CTX_new(void);

int WRAPPED(OPEN)(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The caller passes a mode only when creating a file, and reading a variadic argument that was
  // not passed is undefined.
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  long result = 0;
  if (injected(Call::Open, &result)) return static_cast<int>(result);
  return REAL(OPEN)(path, flags, mode);
}

int WRAPPED(FSTAT)(int fd, struct stat* status) {
  long result = 0;
  if (injected(Call::Fstat, &result)) return static_cast<int>(result);
  return REAL(FSTAT)(fd, status);
}

ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  long result = 0;
  if (injected(Call::Read, &result)) return result;
  // The limit shortens only the size asked for, so the caller sees a genuine short read and must
  // ask again for the rest.
  return __real_read(fd, buffer, limited(count));
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  long result = 0;
  if (injected(Call::Write, &result)) return result;
  return __real_write(fd, buffer, limited(count));
}

int __wrap_fchmod(int fd, mode_t mode) {
  long result = 0;
  if (injected(Call::Fchmod, &result)) return static_cast<int>(result);
  return __real_fchmod(fd, mode);
}

int __wrap_fsync(int fd) {
  long result = 0;
  if (injected(Call::Fsync, &result)) return static_cast<int>(result);
  return __real_fsync(fd);
}

// A failing close still releases the descriptor, as close does on Linux.
int __wrap_close(int fd) {
  long result = 0;
  if (injected(Call::Close, &result)) {
    // The real close may set errno itself, which would hide the error the fault asked for.
    const int savedErrno = errno;
    __real_close(fd);
    errno = savedErrno;
    return static_cast<int>(result);
  }
  return __real_close(fd);
}

int __wrap_rename(const char* from, const char* to) {
  long result = 0;
  if (injected(Call::Rename, &result)) return static_cast<int>(result);
  return __real_rename(from, to);
}

int __wrap_unlink(const char* path) {
  long result = 0;
  if (injected(Call::Unlink, &result)) return static_cast<int>(result);
  return __real_unlink(path);
}

int __real_unlinkat(int directory, const char* path, int flags);
int __wrap_unlinkat(int directory, const char* path, int flags) {
  long result = 0;
  if (injected(Call::Unlinkat, &result)) return static_cast<int>(result);
  return __real_unlinkat(directory, path, flags);
}

pid_t __wrap_getpid(void) {
  long result = 0;
  // The injected result serves as the process ID: with 4242 the test expects a temporary file
  // named key.tmp.4242 and so on.
  if (injected(Call::Getpid, &result)) return static_cast<pid_t>(result);
  return __real_getpid();
}

ssize_t __real_getrandom(void* out, size_t size, unsigned flags);
ssize_t __wrap_getrandom(void* out, size_t size, unsigned flags) {
  long result = 0;
  if (injected(Call::RandBytes, &result)) return static_cast<ssize_t>(result);
  auto& plan = state();
  if (plan.armed && plan.randomUsed < plan.randomScript.size()) {
    // A request is never filled partly from the script: with 16 bytes scripted and 12 used, a
    // request for 8 aborts. Once the script is used up exactly, requests get real random bytes
    // again.
    if (plan.randomScript.size() - plan.randomUsed < size) std::abort();
    std::memcpy(out, plan.randomScript.data() + plan.randomUsed, size);
    plan.randomUsed += size;
    return static_cast<ssize_t>(size);
  }
  return __real_getrandom(out, size, flags);
}

EVP_CIPHER_CTX* __wrap_EVP_CIPHER_CTX_new(void) {
  long result = 0;
  // A fault here gives a null pointer whatever result it carries.
  if (injected(Call::CipherContextNew, &result)) return nullptr;
  return __real_EVP_CIPHER_CTX_new();
}

int __real_EVP_DecryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength);
int __wrap_EVP_DecryptFinal_ex(EVP_CIPHER_CTX* context, unsigned char* out, int* outLength) {
  long result = 0;
  // The real function is not run, so neither the output nor its length is written, and a result of
  // 0 reads as failed authentication even for valid input.
  if (injected(Call::DecryptFinal, &result)) return static_cast<int>(result);
  return __real_EVP_DecryptFinal_ex(context, out, outLength);
}

#if !defined(BUSINESS_CRYPTO_OPENSSL)
int __real_EVP_AEAD_CTX_init(EVP_AEAD_CTX* context, const EVP_AEAD* aead, const uint8_t* key,
                             size_t keyLength, size_t tagLength, ENGINE* engine);
int __wrap_EVP_AEAD_CTX_init(EVP_AEAD_CTX* context, const EVP_AEAD* aead, const uint8_t* key,
                             size_t keyLength, size_t tagLength, ENGINE* engine) {
  long result = 0;
  // A fault leaves the context untouched, so the caller must not use it as an initialized one.
  if (injected(Call::AeadContextInit, &result)) return static_cast<int>(result);
  return __real_EVP_AEAD_CTX_init(context, aead, key, keyLength, tagLength, engine);
}

int __real_EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* context, uint8_t* out, const uint8_t* nonce,
                                    size_t nonceLength, const uint8_t* in, size_t inLength,
                                    const uint8_t* tag, size_t tagLength,
                                    const uint8_t* additionalData, size_t additionalDataLength);
int __wrap_EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* context, uint8_t* out, const uint8_t* nonce,
                                    size_t nonceLength, const uint8_t* in, size_t inLength,
                                    const uint8_t* tag, size_t tagLength,
                                    const uint8_t* additionalData, size_t additionalDataLength) {
  long result = 0;
  if (injected(Call::AeadOpen, &result)) return static_cast<int>(result);
  return __real_EVP_AEAD_CTX_open_gather(context, out, nonce, nonceLength, in, inLength, tag,
                                         tagLength, additionalData, additionalDataLength);
}
#endif

}  // extern "C"
