// Secrets never survive in released memory or in the stack frames of returned calls.
//
// This program replaces malloc and its relatives, so every block that any code releases (the
// C++ runtime's operator delete and libcrypto included) is scanned for the test business key
// and the test container key before it is handed back. Right after a call returns, the stack
// below the caller still holds the callee's frames; stackBelowHolds() looks there.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstring>

#include "container/deployment_record.h"
#include "inspect/inspection.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tests/support/fault_injection.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_keys.h"
#include "tests/support/test_util.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

bool scanning = false;
int secretsFound = 0;

bool holds(const void* block, size_t size, const std::uint8_t* needle, size_t needleSize) {
  return block != nullptr && size >= needleSize &&
         memmem(block, size, needle, needleSize) != nullptr;
}

void scanReleased(void* block) {
  if (!scanning || block == nullptr) return;
  const size_t size = malloc_usable_size(block);
  using business::testing::kTestBusinessKey;
  using business::testing::kTestContainerKey;
  if (holds(block, size, kTestBusinessKey.data(), kTestBusinessKey.size()) ||
      holds(block, size, kTestContainerKey.data(), kTestContainerKey.size())) {
    ++secretsFound;
  }
}

}  // namespace

extern "C" {
void* malloc(size_t size) { return __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return __libc_calloc(count, size); }
void free(void* block) {
  scanReleased(block);
  __libc_free(block);
}
void* realloc(void* block, size_t size) {
  if (block == nullptr) return __libc_malloc(size);
  void* moved = __libc_malloc(size);
  if (moved == nullptr) return nullptr;
  const size_t old = malloc_usable_size(block);
  std::memcpy(moved, block, old < size ? old : size);
  free(block);
  return moved;
}
void* memalign(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  *out = __libc_memalign(alignment, size);
  return *out == nullptr ? ENOMEM : 0;
}
}

namespace business {
namespace {

using testing::kTestBusinessKey;
using testing::kTestContainerKey;
using testing::TempDir;

// Whether the 64 KiB below the caller's stack frame hold |secret|. The window is deliberately
// left uninitialised: it still holds the frames of the calls that just returned.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((noinline)) bool stackBelowHolds(const std::array<std::uint8_t, 32>& secret) {
  volatile std::uint8_t window[64 * 1024];
  for (size_t start = 0; start + secret.size() <= sizeof window; ++start) {
    size_t matched = 0;
    while (matched < secret.size() && window[start + matched] == secret[matched]) ++matched;
    if (matched == secret.size()) return true;
  }
  return false;
}
#pragma GCC diagnostic pop

class SecretHygieneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeStore();
    secretsFound = 0;
    scanning = true;
  }
  void TearDown() override { scanning = false; }

  void writeStore() {
    Bytes payload(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
    payload.insert(payload.end(), kTestBusinessKey.begin(), kTestBusinessKey.end());
    ASSERT_TRUE(writeDeploymentRecord(keyPath_, payload, nullptr));
    std::vector<BusinessRecord> records = {testing::sampleNativeRecord(),
                                           testing::sampleApkServiceRecord()};
    testing::writeFile(recordsPath_, testing::buildRecordImage(records));
  }

  TempDir dir_;
  const std::string keyPath_ = dir_.file(".key");
  const std::string recordsPath_ = dir_.file("records.bin");
};

TEST_F(SecretHygieneTest, ScannerFindsAReleasedKey) {
  // Through volatile pointers, so that the compiler cannot drop the allocation.
  void* (*volatile allocate)(size_t) = malloc;
  void (*volatile release)(void*) = free;
  void* block = allocate(kTestBusinessKey.size());
  std::memcpy(block, kTestBusinessKey.data(), kTestBusinessKey.size());
  release(block);
  EXPECT_EQ(secretsFound, 1) << "the scan would miss a leak";
}

// Leaves a copy of the key in a frame one call deeper than the caller's callee, as the
// readers' and writers' key buffers are; the scanner's own frame covers the shallowest bytes.
__attribute__((noinline)) std::uint8_t copyKeyIntoFrame() {
  volatile std::uint8_t copy[32];
  for (size_t i = 0; i < 32; ++i) copy[i] = kTestBusinessKey[i];
  return copy[0];
}
__attribute__((noinline)) std::uint8_t leaveKeyOnTheStack() {
  volatile std::uint8_t padding[128] = {};
  return static_cast<std::uint8_t>(copyKeyIntoFrame() + padding[0]);
}

// Each stack check runs right after the call it checks: any call in between, an assertion's
// included, would overwrite the frames it looks at. Unoptimised builds keep the key buffers in
// frames that later calls of the same operation overwrite anyway, so a missing wipe shows in
// the optimised builds (the release suite).

TEST_F(SecretHygieneTest, ScannerFindsAKeyLeftOnTheStack) {
  const std::uint8_t first = leaveKeyOnTheStack();
  const bool found = stackBelowHolds(kTestBusinessKey);
  EXPECT_EQ(first, kTestBusinessKey[0]);
  EXPECT_TRUE(found) << "the stack scan would miss a leak";
}

TEST_F(SecretHygieneTest, KeyLoading) {
  BusinessKey key{};
  const bool loaded = loadBusinessKey(keyPath_, false, &key, nullptr);
  const bool containerKeyLeft = stackBelowHolds(kTestContainerKey);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(containerKeyLeft);
  EXPECT_EQ(key, kTestBusinessKey);
  wipeBusinessKey(&key);
  EXPECT_EQ(secretsFound, 0);
}

TEST_F(SecretHygieneTest, KeyCreation) {
  // The scripted random bytes are the test's own copies of the key: not scanned.
  scanning = false;
  const Bytes script(kTestBusinessKey.begin(), kTestBusinessKey.end());
  BusinessKey key{};
  bool created = false;
  bool containerKeyLeft = false;
  {
    testing::FaultPlan plan;
    plan.scriptRandomBytes(script);
    scanning = true;
    created = loadBusinessKey(dir_.file("new.key"), true, &key, nullptr);
    containerKeyLeft = stackBelowHolds(kTestContainerKey);
    scanning = false;
  }
  ASSERT_TRUE(created);
  EXPECT_FALSE(containerKeyLeft);
  EXPECT_EQ(key, kTestBusinessKey);
  wipeBusinessKey(&key);
  EXPECT_EQ(secretsFound, 0);
}

TEST_F(SecretHygieneTest, ReaderAndWriterLeaveNoContainerKeyOnTheStack) {
  SecretBytes payload;
  const DeploymentReadResult read = readDeploymentRecord(keyPath_, &payload, nullptr);
  const bool leftByReader = stackBelowHolds(kTestContainerKey);
  const bool written = writeDeploymentRecord(dir_.file("other"), Bytes{1, 2, 3}, nullptr);
  const bool leftByWriter = stackBelowHolds(kTestContainerKey);
  EXPECT_EQ(read, DeploymentReadResult::Opened);
  EXPECT_TRUE(written);
  EXPECT_FALSE(leftByReader);
  EXPECT_FALSE(leftByWriter);
  secureWipeContents(payload);
  EXPECT_EQ(secretsFound, 0);
}

TEST_F(SecretHygieneTest, RecordLoading) {
  BusinessKey key = kTestBusinessKey;
  std::vector<BusinessRecord> records;
  const bool loaded = loadBusinessRecords(recordsPath_, key, &records, nullptr);
  const bool keyLeft = stackBelowHolds(kTestBusinessKey);
  wipeBusinessKey(&key);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(keyLeft);
  records.clear();
  records.shrink_to_fit();
  EXPECT_EQ(secretsFound, 0);
}

TEST_F(SecretHygieneTest, WholeInspection) {
  const int savedStdout = ::dup(1);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, 1);
  const int status = runInspectionIn(dir_.path().c_str());
  const bool businessKeyLeft = stackBelowHolds(kTestBusinessKey);
  const bool containerKeyLeft = stackBelowHolds(kTestContainerKey);
  std::fflush(stdout);
  ::dup2(savedStdout, 1);
  ::close(devNull);
  ::close(savedStdout);
  EXPECT_EQ(status, kInspectionSucceeded);
  EXPECT_FALSE(businessKeyLeft) << "the inspector's key buffer was not wiped";
  EXPECT_FALSE(containerKeyLeft);
  EXPECT_EQ(secretsFound, 0);
}

}  // namespace
}  // namespace business
