// The writer stopped dead at every step, and the writer racing a reader: a reader always finds
// the target missing, the old record or the complete new one.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>

#include "container/deployment_record.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::Call;
using testing::FaultPlan;
using testing::TempDir;

const Bytes kOldPayload(40, 'o');
const Bytes kNewPayload(60, 'n');

// The payload a reader finds at |path|, or nothing when the file is missing. Any other outcome
// fails the test.
std::optional<Bytes> readWhole(const std::string& path) {
  SecretBytes payload;
  std::string errorText;
  const DeploymentReadResult result = readDeploymentRecord(path, &payload, &errorText);
  if (result == DeploymentReadResult::Missing) return std::nullopt;
  EXPECT_EQ(result, DeploymentReadResult::Opened) << errorText;
  return Bytes(payload.begin(), payload.end());
}

// The wrapped calls of one complete write, in order.
std::vector<Call> callsOfOneWrite() {
  TempDir dir;
  FaultPlan plan;
  EXPECT_TRUE(writeDeploymentRecord(dir.file("key"), kNewPayload, nullptr));
  return plan.calls();
}

TEST(WriterCrashTest, KilledBeforeEachCallLeavesTheOldOrTheNewRecord) {
  const std::vector<Call> calls = callsOfOneWrite();
  const auto position = [&calls](Call call) {
    return static_cast<std::size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin()) +
           1;
  };
  const std::size_t create = position(Call::Open);
  const std::size_t rename = position(Call::Rename);
  int survived = 0;
  for (bool withOldRecord : {true, false}) {
    for (std::size_t kill = 1; kill <= calls.size(); ++kill) {
      SCOPED_TRACE("killed before call " + std::to_string(kill) + " (" +
                   testing::callName(calls[kill - 1]) + ")" +
                   (withOldRecord ? "" : ", no old record"));
      TempDir dir;
      const std::string target = dir.file("key");
      if (withOldRecord) {
        ASSERT_TRUE(writeDeploymentRecord(target, kOldPayload, nullptr));
      }

      ASSERT_TRUE(testing::runKilledBeforeCall(
          kill, [&] { writeDeploymentRecord(target, kNewPayload, nullptr); }));

      const std::optional<Bytes> found = readWhole(target);
      if (kill <= rename) {
        EXPECT_EQ(found, withOldRecord ? std::optional<Bytes>(kOldPayload) : std::nullopt);
      } else {
        EXPECT_EQ(found, std::optional<Bytes>(kNewPayload));
      }
      // Only a writer stopped between creating its temporary file and renaming it leaves one.
      const bool temporaryAllowed = kill > create && kill <= rename;
      EXPECT_EQ(testing::entriesStartingWith(dir.path(), "key.tmp.").size(),
                temporaryAllowed ? 1u : 0u);
      ++survived;
    }
  }
  std::cout << "survived " << survived << " crash points\n";
}

TEST(WriterConcurrencyTest, ReaderSeesOnlyWholeRecords) {
  TempDir dir;
  const std::string target = dir.file("key");
  ASSERT_TRUE(writeDeploymentRecord(target, kOldPayload, nullptr));
  constexpr int kWrites = 300;
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    for (int i = 0; i < kWrites; ++i) {
      if (!writeDeploymentRecord(target, i % 2 == 0 ? kNewPayload : kOldPayload, nullptr)) {
        ::_exit(1);
      }
    }
    ::_exit(0);
  }
  int reads = 0;
  int status = 0;
  bool sawNew = false;
  while (::waitpid(writer, &status, WNOHANG) == 0) {
    const std::optional<Bytes> found = readWhole(target);
    ASSERT_TRUE(found == kOldPayload || found == kNewPayload) << "read " << reads;
    sawNew = sawNew || found == kNewPayload;
    ++reads;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(sawNew);
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(testing::entriesStartingWith(dir.path(), "key.tmp.").empty());
  std::cout << "checked " << reads << " reads during " << kWrites << " replacements\n";
}

}  // namespace
}  // namespace business
