// stage with each of its platform and libcrypto calls failing in turn, and interrupted before
// each: a run that fails or is called off leaves no DIR and no staging directory, one that
// succeeds a DIR that inspects as the pair does, and the inputs are never touched.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "inspect/inspection.h"
#include "tests/provision/commands/interrupted_run.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_util.h"
#include "tools/provision/commands/command.h"

namespace business {
namespace {

using testing::Call;

constexpr char kManifest[] = R"({"records": [
  {"slot": 3, "kind": "native", "identifier": "agent", "nativeName": "agent",
   "nativePath": "bin/agent", "arguments": ["-v"]}]})";

CommandResult run(const char* name, std::vector<std::string> operands) {
  return findCommand(name)->run({std::move(operands), false});
}

// A key and a store that belong together, and the calls a stage of them makes.
class StageFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("create-key", {key}).status, 0);
    testing::writeFile(dir.file("m.json"), asBytes(kManifest));
    ASSERT_EQ(run("seal", {key, dir.file("m.json"), records}).status, 0);
    report = inspectStore(FileAt::path(key), FileAt::path(records)).report;
    {
      testing::FaultPlan plan;
      ASSERT_EQ(stage().status, 0);
      calls = plan.calls();
    }
    testing::removeTree(staged);
  }
  CommandResult stage() const { return run("stage", {key, records, staged}); }

  testing::TempDir dir;
  const std::string key = dir.file("k");
  const std::string records = dir.file("r.bin");
  const std::string staged = dir.file("pair");
  std::string report;
  std::vector<Call> calls;
};

TEST_F(StageFaultTest, EachFailedCallLeavesNoDirectoryAndTheInputsAsTheyWere) {
  const auto before = testing::directoryContents(dir.path());
  std::map<Call, int> occurrences;
  std::size_t failed = 0;
  for (std::size_t number = 1; number <= calls.size(); ++number) {
    const Call call = calls[number - 1];
    const int occurrence = ++occurrences[call];
    SCOPED_TRACE("call " + std::to_string(number) + " (" + testing::callName(call) + ") fails");
    CommandResult result;
    {
      testing::FaultPlan plan;
      plan.fail(testing::failureOf(call, occurrence));
      result = stage();
    }
    EXPECT_TRUE(testing::entriesStartingWith(dir.path(), "pair.tmp.").empty());
    if (result.status == 0) {
      // A failure the run may pass over, as of the close of a file it only read; the copy was
      // read back all the same.
      EXPECT_EQ(inspectStore(FileAt::path(staged + "/.key"), FileAt::path(staged + "/records.bin"))
                    .report,
                report);
      testing::removeTree(staged);
    } else if (testing::fileExists(staged)) {
      // Only once DIR is in place: its directory's sync failed, which the line says.
      EXPECT_NE(result.error.find("the staged pair is in place"), std::string::npos)
          << result.error;
      EXPECT_EQ(inspectStore(FileAt::path(staged + "/.key"), FileAt::path(staged + "/records.bin"))
                    .report,
                report);
      testing::removeTree(staged);
    } else {
      ++failed;
      EXPECT_EQ(result.output, "");
      EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
      if (result.error.find("reading the staged pair back") != std::string::npos) {
        // It names the staging directory it read, and no advice to create a key.
        EXPECT_NE(result.error.find("/pair.tmp."), std::string::npos) << result.error;
        EXPECT_EQ(result.error.find("create-key"), std::string::npos) << result.error;
      }
      EXPECT_NE(call, Call::Rename) << "nothing staged renames but the directory itself";
    }
    EXPECT_EQ(testing::directoryContents(dir.path()), before);
  }
  EXPECT_GT(failed, 0u);
}

// Every failure after the staging directory was made, paired with a failure of each removal
// that follows: the line names every file and directory left, and nothing else, and the next
// stage into that directory, to another DIR, removes them.
TEST_F(StageFaultTest, WhatAFailedRunCannotRemoveIsNamedAndTheNextStageRemovesIt) {
  const auto before = testing::directoryContents(dir.path());
  std::map<Call, int> occurrences;
  std::size_t named = 0;
  std::size_t pairs = 0;
  for (std::size_t number = 1; number <= calls.size(); ++number) {
    const Call call = calls[number - 1];
    const int occurrence = ++occurrences[call];
    if (call == Call::Unlinkat) continue;
    for (const int removal : {1, 2, 3}) {
      SCOPED_TRACE("call " + std::to_string(number) + " (" + testing::callName(call) +
                   ") fails, then removal " + std::to_string(removal));
      CommandResult result;
      ++pairs;
      {
        testing::FaultPlan plan;
        plan.fail(testing::failureOf(call, occurrence));
        plan.fail(testing::failureOf(Call::Unlinkat, removal));
        result = stage();
      }
      if (result.status == 0 || testing::fileExists(staged)) {
        testing::removeTree(staged);
        continue;
      }
      EXPECT_EQ(result.error.find('\n'), std::string::npos) << result.error;
      const std::vector<std::string> left = testing::entriesStartingWith(dir.path(), "pair.tmp.");
      if (left.empty()) {
        EXPECT_EQ(result.error.find("could not remove"), std::string::npos) << result.error;
        continue;
      }
      ++named;
      ASSERT_EQ(left.size(), 1u);
      const std::string staging = dir.file(left[0]);
      EXPECT_TRUE(result.error.ends_with("remove " + staging +
                                         " by hand (the next stage in that directory removes "
                                         "it too)"))
          << result.error;
      EXPECT_NE(result.error.find(staging + "/ ("), std::string::npos) << result.error;
      for (const char* file : {".key", "records.bin"}) {
        const bool there = testing::fileExists(staging + "/" + file);
        EXPECT_EQ(result.error.find(staging + "/" + file + " (") != std::string::npos, there)
            << file << ": " << result.error;
      }
      ASSERT_EQ(run("stage", {key, records, dir.file("other")}).status, 0);
      EXPECT_TRUE(testing::entriesStartingWith(dir.path(), "pair.tmp.").empty());
      testing::removeTree(dir.file("other"));
      EXPECT_EQ(testing::directoryContents(dir.path()), before);
    }
  }
  EXPECT_GT(named, 0u);
  std::printf("fault pairs tried: %zu, of which %zu left something, named\n", pairs, named);
}

TEST_F(StageFaultTest, AnInterruptBeforeTheRenameCallsItOffAndOneAfterItFinishes) {
  std::size_t calledOff = 0;
  std::size_t finished = 0;
  for (std::size_t number = 1; number <= calls.size(); ++number) {
    SCOPED_TRACE("SIGINT before call " + std::to_string(number) + " (" +
                 testing::callName(calls[number - 1]) + ")");
    const InterruptedRun ran = runInterrupted(number, SIGINT, [this] { return stage(); });
    EXPECT_EQ(ran.endedBy, SIGINT);
    EXPECT_TRUE(testing::entriesStartingWith(dir.path(), "pair.tmp.").empty());
    if (testing::fileExists(staged)) {
      ++finished;
      EXPECT_EQ(inspectStore(FileAt::path(staged + "/.key"), FileAt::path(staged + "/records.bin"))
                    .report,
                report);
      EXPECT_EQ(ran.lastLine, staged +
                                  ": interrupted by SIGINT after the new staged pair was put in "
                                  "place, so the run finished; the new staged pair stays");
      testing::removeTree(staged);
    } else if (ran.reported) {
      ++calledOff;
      EXPECT_EQ(ran.error, staged +
                               ": interrupted by SIGINT before the new staged pair was put in "
                               "place; nothing was staged");
    }
  }
  EXPECT_GT(calledOff, 0u);
  EXPECT_GT(finished, 0u);
}

}  // namespace
}  // namespace business
