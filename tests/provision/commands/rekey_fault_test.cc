// rekey with each of its platform and libcrypto calls failing in turn, and interrupted at each:
// a run that fails removes what it created and says so, one that is interrupted leaves the new
// pair whole or nothing, and the inputs are never touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>

#include "inspect/inspection.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_util.h"
#include "tools/provision/commands/command.h"

namespace business {
namespace {

using testing::Call;
using Snapshot = std::map<std::string, Bytes>;

constexpr char kManifest[] = R"({"records": [
  {"slot": 0, "kind": "native", "generation": 2, "identifier": "agent", "nativeName": "agent",
   "nativePath": "bin/agent", "arguments": ["-v"], "environment": ["A=1"]},
  {"slot": 9, "kind": "apkService", "identifier": "push", "apkName": "Push",
   "apkPackage": "com.example.push", "apkServiceClass": ".PushService",
   "apkHex64": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
   "apkHex32": "5d41402abc4b2a76b9719d911017c592"},
  {"slot": 127, "active": false, "kind": "native", "generation": 7}]})";

CommandResult run(const char* name, std::vector<std::string> operands) {
  return findCommand(name)->run({std::move(operands), false});
}

bool isCrypto(Call call) {
  return call == Call::RandBytes || call == Call::CipherContextNew || call == Call::DecryptFinal ||
         call == Call::AeadContextInit || call == Call::AeadOpen;
}

// Whether |call| is one whose failure, once the new key is being made, must fail the run: a
// random draw, a write, a sync, a mode change or the rename that puts a file in place.
bool makesThePair(Call call) {
  return call == Call::RandBytes || call == Call::Write || call == Call::Fsync ||
         call == Call::Fchmod || call == Call::Rename;
}

// The failure of |call| as the system or libcrypto reports one.
testing::Fault failureOf(Call call, int occurrence) {
  if (isCrypto(call)) return {call, occurrence, 0, 0};
  return {call, occurrence, -1, EIO};
}

class RekeyFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("create-key", {oldKey_}).status, 0);
    testing::writeFile(dir_.file("m.json"), asBytes(kManifest));
    ASSERT_EQ(run("seal", {oldKey_, dir_.file("m.json"), records_}).status, 0);
    oldReport_ = inspectStore(oldKey_, records_).report;
    ASSERT_NE(oldReport_.find("RECORD=push:"), std::string::npos);
    before_ = testing::directoryContents(dir_.path());
  }

  CommandResult rekey() { return run("rekey", {oldKey_, newKey_, records_, newRecords_}); }

  // After a run that succeeded: the new pair reports what the old one does. It is then removed,
  // for the next run.
  void expectWholeNewPairAndRemoveIt() {
    const InspectionResult inspected = inspectStore(newKey_, newRecords_);
    EXPECT_EQ(inspected.status, kInspectionSucceeded);
    EXPECT_EQ(inspected.report, oldReport_);
    EXPECT_EQ(::unlink(newKey_.c_str()), 0);
    EXPECT_EQ(::unlink(newRecords_.c_str()), 0);
  }

  testing::TempDir dir_;
  const std::string oldKey_ = dir_.file("old.key");
  const std::string newKey_ = dir_.file("new.key");
  const std::string records_ = dir_.file("records.bin");
  const std::string newRecords_ = dir_.file("records.new.bin");
  std::string oldReport_;
  Snapshot before_;
};

std::vector<Call> wrappedCallsOf(const std::function<CommandResult()>& work) {
  testing::FaultPlan plan;
  EXPECT_EQ(work().status, 0);
  return plan.calls();
}

TEST_F(RekeyFaultTest, EachFailedCallLeavesNothingNewAndTheInputsAsTheyWere) {
  const std::vector<Call> calls = wrappedCallsOf([this] { return rekey(); });
  expectWholeNewPairAndRemoveIt();
  // The key's creation begins with the look for a file at NEWKEY, just before the key's random
  // bytes: the first the run draws.
  const std::size_t creationStart = static_cast<std::size_t>(
      std::find(calls.begin(), calls.end(), Call::RandBytes) - calls.begin());
  std::map<Call, int> occurrences;
  std::size_t failed = 0;
  for (std::size_t number = 1; number <= calls.size(); ++number) {
    const Call call = calls[number - 1];
    const int occurrence = ++occurrences[call];
    SCOPED_TRACE("call " + std::to_string(number) + " (" + testing::callName(call) + " " +
                 std::to_string(occurrence) + ") fails");
    CommandResult result;
    {
      testing::FaultPlan plan;
      plan.fail(failureOf(call, occurrence));
      result = rekey();
    }
    if (result.status == 0) {
      // A failure the run may pass over, as of the close of a file it only read; never one of
      // a call that makes the new pair.
      EXPECT_FALSE(number >= creationStart && makesThePair(call));
      expectWholeNewPairAndRemoveIt();
      continue;
    }
    ++failed;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
    if (number >= creationStart) {
      EXPECT_TRUE(result.error.ends_with("; rekey left nothing behind") ||
                  result.error.ends_with(", so nothing is left behind"))
          << result.error;
    }
    EXPECT_EQ(testing::directoryContents(dir_.path()), before_);
  }
  std::cout << calls.size() << " wrapped calls of a rekey; " << failed
            << " of them failing end the run\n";
}

// The line of a failure says what failed, and what the run removed or could not remove.
TEST_F(RekeyFaultTest, AFailedRunSaysWhatItRemoved) {
  const struct {
    const char* name;
    std::vector<testing::Fault> faults;
    int status;
    std::string error;
    std::vector<std::string> left;
  } kCases[] = {
      {"the key's write",
       {{Call::Write, 1, -1, ENOSPC}},
       74,
       newKey_ + ": writing its temporary file failed: No space left on device; no key file was "
                 "created; rekey left nothing behind",
       {}},
      {"the store's write",
       {{Call::Write, 2, -1, ENOSPC}},
       74,
       newRecords_ +
           ": writing its temporary file failed: No space left on device; no store was "
           "written; rekey removed " +
           newKey_ + ", so nothing is left behind",
       {}},
      {"the store's directory sync, after its rename",
       {{Call::Fsync, 4, -1, EIO}},
       74,
       newRecords_ +
           ": the new file is in place, but syncing its directory failed: "
           "Input/output error; it may not survive a power cut; rekey removed " +
           newKey_ + " and " + newRecords_ + ", so nothing is left behind",
       {}},
      {"the store's rename, then the removal of the new key",
       {{Call::Rename, 2, -1, EXDEV}, {Call::Unlink, 2, -1, EACCES}},
       73,
       newRecords_ +
           ": cannot be put in place: Invalid cross-device link; no store was written; "
           "rekey could not remove " +
           newKey_ + " (Permission denied): remove it by hand",
       {"new.key"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandResult result;
    {
      testing::FaultPlan plan;
      for (const testing::Fault& fault : c.faults) plan.fail(fault);
      result = rekey();
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.error);
    for (const std::string& name : c.left) {
      EXPECT_TRUE(testing::fileExists(dir_.file(name))) << name << " is left";
      ::unlink(dir_.file(name).c_str());
    }
    EXPECT_EQ(testing::directoryContents(dir_.path()), before_) << "and nothing else";
  }
}

// An interrupt at any wrapped call ends the run by that signal, with the new pair whole or
// neither file there: from the creation of the key to the end of the check or the removal of the
// pair, the signal waits.
TEST_F(RekeyFaultTest, AnInterruptLeavesTheWholePairOrNothing) {
  const std::vector<Call> calls = wrappedCallsOf([this] { return rekey(); });
  expectWholeNewPairAndRemoveIt();
  std::size_t whole = 0;
  std::size_t points = 0;
  for (std::size_t number = 1; number <= calls.size(); ++number) {
    // Within a run of libcrypto calls the files on disk do not change.
    if (number > 1 && number < calls.size() && isCrypto(calls[number - 2]) &&
        isCrypto(calls[number - 1]) && isCrypto(calls[number])) {
      continue;
    }
    SCOPED_TRACE("SIGINT before call " + std::to_string(number) + " (" +
                 testing::callName(calls[number - 1]) + ")");
    EXPECT_EQ(testing::runSignalledBeforeCall(number, SIGINT, [this] { rekey(); }), SIGINT);
    ++points;
    if (testing::fileExists(newKey_) || testing::fileExists(newRecords_)) {
      ++whole;
      expectWholeNewPairAndRemoveIt();
    }
    EXPECT_EQ(testing::directoryContents(dir_.path()), before_);
  }
  EXPECT_GT(whole, 0u) << "interrupts after the key's creation waited for the whole pair";
  EXPECT_LT(whole, points) << "interrupts before it ended the run with nothing written";
  std::cout << points << " interrupt points; after " << whole << " of them the pair was whole\n";
}

}  // namespace
}  // namespace business
