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
#include "tests/provision/commands/interrupted_run.h"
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

// What RAND_bytes gives a rekey under a plan that scripts it: the new key's 32 bytes, the 12-byte
// nonce that seals it (its temporary file is named after the first 4: abcdef01), a nonce for
// each of the 128 slots, then the 4 bytes that name the store's temporary file (01020304).
Bytes scriptedRandomBytes() {
  Bytes bytes(32, 0x11);
  bytes.insert(bytes.end(), {0xab, 0xcd, 0xef, 0x01});
  bytes.insert(bytes.end(), 8, 0x22);
  for (std::size_t slot = 0; slot < 128; ++slot) {
    bytes.insert(bytes.end(), 11, 0x33);
    bytes.push_back(static_cast<std::uint8_t>(slot));
  }
  bytes.insert(bytes.end(), {0x01, 0x02, 0x03, 0x04});
  return bytes;
}

CommandResult run(const char* name, std::vector<std::string> operands) {
  return findCommand(name)->run({std::move(operands), false});
}

using testing::failureOf;
using testing::isCryptoCall;

// Whether |call| is one whose failure, once the new key is being made, must fail the run: a
// random draw, a write, a sync, a mode change or the rename that puts a file in place.
bool makesThePair(Call call) {
  return call == Call::RandBytes || call == Call::Write || call == Call::Fsync ||
         call == Call::Fchmod || call == Call::Rename;
}

class RekeyFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("create-key", {oldKey_}).status, 0);
    testing::writeFile(dir_.file("m.json"), asBytes(kManifest));
    ASSERT_EQ(run("seal", {oldKey_, dir_.file("m.json"), records_}).status, 0);
    oldReport_ = inspectStore(FileAt::path(oldKey_), FileAt::path(records_)).report;
    ASSERT_NE(oldReport_.find("RECORD=push:"), std::string::npos);
    before_ = testing::directoryContents(dir_.path());
  }

  CommandResult rekey() { return run("rekey", {oldKey_, newKey_, records_, newRecords_}); }

  // After a run that succeeded: the new pair reports what the old one does. It is then removed,
  // for the next run.
  void expectWholeNewPairAndRemoveIt() {
    const InspectionResult inspected =
        inspectStore(FileAt::path(newKey_), FileAt::path(newRecords_));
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
           ": syncing its directory failed once it was put in place: "
           "Input/output error; rekey removed " +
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
      // The line names the fault that stopped the run, not that of a removal after it, and the
      // temporary file of the key, which holds a usable key, when it could not be removed.
      {"the key's write, then both removals of its temporary file",
       {{Call::Getpid, 1, 4242, 0},
        {Call::Write, 1, -1, EIO},
        {Call::Unlink, 1, -1, EROFS},
        {Call::Unlinkat, 1, -1, EROFS}},
       74,
       newKey_ +
           ": writing its temporary file failed: Input/output error; no key file was "
           "created; rekey could not remove " +
           newKey_ + ".tmp.4242.abcdef01 (Read-only file system): remove it by hand",
       {"new.key.tmp.4242.abcdef01"}},
      {"the store's directory sync, then both removals",
       {{Call::Fsync, 4, -1, EIO}, {Call::Unlink, 1, -1, EROFS}, {Call::Unlink, 2, -1, EBUSY}},
       74,
       newRecords_ +
           ": syncing its directory failed once it was put in place: Input/output error; rekey "
           "could not remove " +
           newKey_ + " (Read-only file system) and " + newRecords_ +
           " (Device or resource busy): remove them by hand",
       {"new.key", "records.new.bin"}},
      {"the store's write, then the removal of its temporary file, then that of the new key",
       {{Call::Getpid, 2, 4242, 0},
        {Call::Write, 2, -1, EIO},
        {Call::Unlink, 1, -1, EROFS},
        {Call::Unlink, 2, -1, EROFS},
        {Call::Unlinkat, 1, -1, EROFS}},
       74,
       newRecords_ +
           ": writing its temporary file failed: Input/output error; no store was "
           "written; rekey could not remove " +
           newKey_ + " (Read-only file system) and " + newRecords_ +
           ".tmp.4242.01020304 (Read-only file system): remove them by hand",
       {"new.key", "records.new.bin.tmp.4242.01020304"}},
      // The directories are told apart by what was opened; examining one that fails is said as
      // such, and the run never waits for a lock it holds itself.
      {"the examination of NEWKEY's directory",
       {{Call::Fstat, 3, -1, EIO}},
       73,
       newKey_ + ": its directory " + dir_.path() + " cannot be examined: Input/output error",
       {}},
      {"the examination of NEWRECORDS' directory",
       {{Call::Fstat, 4, -1, EACCES}},
       73,
       newRecords_ + ": its directory " + dir_.path() + " cannot be examined: Permission denied",
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandResult result;
    {
      testing::FaultPlan plan;
      for (const testing::Fault& fault : c.faults) plan.fail(fault);
      // The new key, and the nonce that names its temporary file.
      plan.scriptRandomBytes(scriptedRandomBytes());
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

// An interrupt at any wrapped call ends the run by that signal. Before the rename that puts
// NEWRECORDS in place it cancels the run, which removes what it made (NEWKEY too, once it was in
// place) and says so; at that rename or after it the run finishes, checks the pair and keeps it,
// and its last line says so.
TEST_F(RekeyFaultTest, AnInterruptBeforeTheLastRenameRemovesThePairAndOneAfterItKeepsIt) {
  const std::vector<Call> calls = wrappedCallsOf([this] { return rekey(); });
  expectWholeNewPairAndRemoveIt();
  const std::size_t keyRename = static_cast<std::size_t>(
      std::find(calls.begin(), calls.end(), Call::Rename) - calls.begin() + 1);
  const std::size_t storeRename = static_cast<std::size_t>(
      calls.rend() - std::find(calls.rbegin(), calls.rend(), Call::Rename));
  ASSERT_LT(keyRename, storeRename);
  const std::string interrupted = ": interrupted by SIGINT before the new ";
  std::size_t cancelled = 0;
  std::size_t kept = 0;
  for (std::size_t number = 1; number <= calls.size(); ++number) {
    // Within a run of libcrypto calls the files on disk do not change.
    if (number > 1 && number < calls.size() && isCryptoCall(calls[number - 2]) &&
        isCryptoCall(calls[number - 1]) && isCryptoCall(calls[number])) {
      continue;
    }
    SCOPED_TRACE("SIGINT before call " + std::to_string(number) + " (" +
                 testing::callName(calls[number - 1]) + ")");
    const InterruptedRun ran = runInterrupted(number, SIGINT, [this] { return rekey(); });
    EXPECT_EQ(ran.endedBy, SIGINT);
    if (number >= storeRename) {
      ++kept;
      EXPECT_EQ(ran.error, "");
      EXPECT_EQ(ran.lastLine, "interrupted by SIGINT after " + newKey_ + " and " + newRecords_ +
                                  " were put in place, so the run finished and checked them; "
                                  "both stay");
      expectWholeNewPairAndRemoveIt();
    } else if (ran.reported) {
      ++cancelled;
      EXPECT_EQ(ran.lastLine, "");
      if (number < keyRename) {
        EXPECT_EQ(ran.error, newKey_ + interrupted +
                                 "key file was put in place; rekey left "
                                 "nothing behind");
      } else {
        EXPECT_EQ(ran.error, newRecords_ + interrupted + "store was put in place; rekey removed " +
                                 newKey_ + ", so nothing is left behind");
      }
    }
    EXPECT_EQ(testing::directoryContents(dir_.path()), before_);
  }
  EXPECT_GT(cancelled, 0u);
  EXPECT_GT(kept, 0u);
  std::cout << cancelled << " interrupts cancelled the run and removed what it made; " << kept
            << " came at or after the last rename and the pair was kept\n";
}

}  // namespace
}  // namespace business
