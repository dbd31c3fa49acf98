// Each wrapper catches the call it stands for on this build, whatever entry point the C
// library's headers bind the call to (open64 and __fstat64_time64 on 32-bit glibc with 64-bit
// file offsets and time): a fault injected there takes the error path of the step making it.

#include "tests/support/fault_injection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "container/deployment_record.h"
#include "records/record_file.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultPlan;
using testing::TempDir;

#if defined(__GLIBC__)
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8 && sizeof(time_t) == 8,
              "32-bit builds use 64-bit file offsets and time");
#endif

// ReadSealedKeyFile reads a key file that holds a valid container, written before the faults
// are armed, so that the read reaches decryption.
// RemoveLeftovers removes a temporary file of "key" that a killed run left.
enum class Step { ReadKeyFile, ReadSealedKeyFile, LoadRecords, WriteKeyFile, RemoveLeftovers };

constexpr char kSlotAuthentication[] = "business slot authentication failed";

std::string errnoText(const char* operation, int error) {
  return std::string(operation) + " failed (errno " + std::to_string(error) + ")";
}

bool runStep(Step step, const TempDir& dir, std::string* errorText) {
  switch (step) {
    case Step::ReadKeyFile:
    case Step::ReadSealedKeyFile: {
      SecretBytes payload;
      return readDeploymentRecord(dir.file("key"), &payload, errorText) !=
             DeploymentReadResult::Failed;
    }
    case Step::LoadRecords: {
      std::vector<BusinessRecord> records;
      return loadBusinessRecords(dir.file("records.bin"), testing::kTestBusinessKey, &records,
                                 errorText);
    }
    case Step::WriteKeyFile:
      return writeDeploymentRecord(dir.file("key"), Bytes{1, 2, 3}, errorText);
    case Step::RemoveLeftovers: {
      UniqueFd lock;
      if (lockContainingDirectory(dir.file("key"), lock, DirectoryLock::Exclusive).failed()) {
        return true;
      }
      const LeftoverRemoval removal = removeLeftoverTemporaryFiles(lock, dir.file("key"));
      if (removal.removed != 0 || removal.left.size() != 1) return true;
      *errorText = removal.left[0].name + ": " + std::to_string(removal.left[0].error);
      return false;
    }
  }
  return false;
}

TEST(FaultInjectionTest, EveryWrapperReachesTheErrorPathOfItsCall) {
  const struct {
    Call call;
    Step step;
    std::vector<Fault> faults;
    std::string message;
    const char* leftTemporary;  // the name a temporary file left behind begins with, if any
  } kCases[] = {
    {Call::Open,
     Step::ReadKeyFile,
     {{Call::Open, 1, -1, EACCES}},
     errnoText("open deployment record", EACCES),
     nullptr},
    {Call::Fstat,
     Step::ReadKeyFile,
     {{Call::Fstat, 1, -1, EOVERFLOW}},
     "deployment record has an invalid type or size",
     nullptr},
    {Call::Fstat,
     Step::LoadRecords,
     {{Call::Fstat, 1, -1, EOVERFLOW}},
     "business record file has invalid type or size",
     nullptr},
    {Call::Read,
     Step::LoadRecords,
     {{Call::Read, 1, -1, EIO}},
     "business record read was truncated",
     nullptr},
    {Call::Write,
     Step::WriteKeyFile,
     {{Call::Write, 1, -1, EIO}},
     errnoText("write encrypted deployment record", EIO),
     nullptr},
    {Call::Fchmod,
     Step::WriteKeyFile,
     {{Call::Fchmod, 1, -1, EPERM}},
     errnoText("write encrypted deployment record", EPERM),
     nullptr},
    {Call::Fsync,
     Step::WriteKeyFile,
     {{Call::Fsync, 1, -1, EIO}},
     errnoText("write encrypted deployment record", EIO),
     nullptr},
    {Call::Close,
     Step::WriteKeyFile,
     {{Call::Close, 1, -1, EDQUOT}},
     errnoText("write encrypted deployment record", EDQUOT),
     nullptr},
    {Call::Rename,
     Step::WriteKeyFile,
     {{Call::Rename, 1, -1, EXDEV}},
     errnoText("replace deployment record", EXDEV),
     nullptr},
    // The message is built after the removal, so a failed removal's errno is the one it carries.
    {Call::Unlink,
     Step::WriteKeyFile,
     {{Call::Write, 1, -1, EIO}, {Call::Unlink, 1, -1, EACCES}},
     errnoText("write encrypted deployment record", EACCES),
     "key.tmp."},
    {Call::Getpid,
     Step::WriteKeyFile,
     {{Call::Getpid, 1, 4242, 0}, {Call::Write, 1, -1, EIO}, {Call::Unlink, 1, -1, EACCES}},
     errnoText("write encrypted deployment record", EACCES),
     "key.tmp.4242."},
    {Call::Unlinkat,
     Step::RemoveLeftovers,
     {{Call::Unlinkat, 1, -1, EROFS}},
     "key.tmp.1.00000000: " + std::to_string(EROFS),
     "key.tmp.1.00000000"},
    {Call::RandBytes,
     Step::WriteKeyFile,
     {{Call::RandBytes, 1, 0, 0}},
     "unable to generate deployment record nonce",
     nullptr},
    {Call::CipherContextNew,
     Step::WriteKeyFile,
     {{Call::CipherContextNew, 1, 0, 0}},
     "unable to allocate AES-GCM context",
     nullptr},
    {Call::DecryptFinal,
     Step::ReadSealedKeyFile,
     {{Call::DecryptFinal, 1, 0, 0}},
     "deployment record authentication failed",
     nullptr},
  // The record file is opened through one keyed context: an EVP_CIPHER_CTX with OpenSSL, an
  // EVP_AEAD_CTX with BoringSSL, whose calls only that build wraps.
#if defined(BUSINESS_CRYPTO_OPENSSL)
    {Call::CipherContextNew,
     Step::LoadRecords,
     {{Call::CipherContextNew, 1, 0, 0}},
     kSlotAuthentication,
     nullptr},
    {Call::DecryptFinal,
     Step::LoadRecords,
     {{Call::DecryptFinal, 1, 0, 0}},
     kSlotAuthentication,
     nullptr},
#else
    {Call::AeadContextInit,
     Step::LoadRecords,
     {{Call::AeadContextInit, 1, 0, 0}},
     kSlotAuthentication,
     nullptr},
    {Call::AeadOpen, Step::LoadRecords, {{Call::AeadOpen, 1, 0, 0}}, kSlotAuthentication, nullptr},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::callName(c.call));
    TempDir dir;
    if (c.step == Step::ReadSealedKeyFile) {
      ASSERT_TRUE(writeDeploymentRecord(dir.file("key"), Bytes{1, 2, 3}, nullptr));
    } else if (c.step == Step::RemoveLeftovers) {
      testing::writeFile(temporaryPathFor(dir.file("key"), 1, 0), Bytes{'t'});
    } else {
      testing::writeFile(dir.file("key"), Bytes{'k'});
    }
    testing::writeFile(dir.file("records.bin"), testing::buildRecordImage({}));
    std::string errorText;
    {
      FaultPlan plan;
      for (const Fault& fault : c.faults) plan.fail(fault);
      EXPECT_FALSE(runStep(c.step, dir, &errorText));
      EXPECT_GE(plan.count(c.call), 1);
    }
    EXPECT_EQ(errorText, c.message);
    const std::vector<std::string> temporaries =
        testing::entriesStartingWith(dir.path(), "key.tmp.");
    if (c.leftTemporary == nullptr) {
      EXPECT_TRUE(temporaries.empty());
    } else {
      ASSERT_EQ(temporaries.size(), 1u);
      EXPECT_TRUE(temporaries[0].starts_with(c.leftTemporary)) << temporaries[0];
    }
  }

  // A call added to the fault injection needs its case here.
  for (int i = 0; std::string_view(testing::callName(static_cast<Call>(i))) != "?"; ++i) {
    const Call call = static_cast<Call>(i);
#if defined(BUSINESS_CRYPTO_OPENSSL)
    if (call == Call::AeadContextInit || call == Call::AeadOpen) continue;  // BoringSSL's only
#endif
    EXPECT_TRUE(std::any_of(std::begin(kCases), std::end(kCases),
                            [call](const auto& c) { return c.call == call; }))
        << testing::callName(call) << " has no case";
  }
}

}  // namespace
}  // namespace business
