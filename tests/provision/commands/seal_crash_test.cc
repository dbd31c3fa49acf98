// seal and create-key stopped dead at every wrapped call: the target holds the old file or the
// new one, and the next run on the same path removes what the killed one left behind, but never
// the temporary file of a run that is still in progress.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <optional>

#include "common/file_io.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tests/provision/commands/interrupted_run.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_util.h"
#include "tools/provision/commands/command.h"
#include "tools/provision/manifest/manifest.h"
#include "words/interrupt_messages.h"

namespace business {
namespace {

using testing::TempDir;
using Snapshot = std::map<std::string, Bytes>;

constexpr char kOldManifest[] = R"({"records": [{"slot": 0, "kind": "native", "identifier": "old",
  "nativeName": "old", "nativePath": "bin/old"}]})";
constexpr char kNewManifest[] = R"({"records": [{"slot": 1, "kind": "native", "identifier": "new",
  "nativeName": "new", "nativePath": "bin/new"}]})";

CommandResult run(const char* name, std::vector<std::string> operands) {
  return findCommand(name)->run({std::move(operands), false});
}

std::vector<BusinessRecord> slotsOf(const char* manifestText) {
  Manifest manifest;
  const ManifestError error = parseManifest(manifestText, manifest);
  EXPECT_FALSE(error.failed()) << error.message;
  return manifest.slots;
}

// The records at |path| under the key at |keyPath|, or nothing when there is no file.
std::optional<std::vector<BusinessRecord>> storeAt(const std::string& keyPath,
                                                   const std::string& path) {
  if (!testing::fileExists(path)) return std::nullopt;
  BusinessKey key{};
  std::vector<BusinessRecord> records;
  std::string errorText;
  EXPECT_TRUE(loadBusinessKey(keyPath, false, &key, &errorText)) << errorText;
  EXPECT_TRUE(loadBusinessRecords(path, key, &records, &errorText)) << errorText;
  wipeBusinessKey(&key);
  return records;
}

std::vector<testing::Call> wrappedCallsOf(const std::function<void()>& work) {
  testing::FaultPlan plan;
  work();
  return plan.calls();
}

// Within a run of libcrypto calls (a nonce and a cipher context for each of 128 slots), only the
// first and the last are crash points: those between change nothing on disk.
bool isInsideCryptoRun(const std::vector<testing::Call>& calls, std::size_t number) {
  const auto isCrypto = [&](std::size_t i) {
    return calls[i] == testing::Call::RandBytes || calls[i] == testing::Call::CipherContextNew;
  };
  const std::size_t i = number - 1;
  return i > 0 && i + 1 < calls.size() && isCrypto(i - 1) && isCrypto(i) && isCrypto(i + 1);
}

// Likewise within the opening of the 128 slots of an existing store.
bool isInsideSlotOpeningRun(const std::vector<testing::Call>& calls, std::size_t number) {
  const auto isOpening = [&](std::size_t i) {
    return calls[i] == testing::Call::AeadOpen || calls[i] == testing::Call::DecryptFinal;
  };
  const std::size_t i = number - 1;
  return i > 0 && i + 1 < calls.size() && isOpening(i - 1) && isOpening(i) && isOpening(i + 1);
}

class SealCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("create-key", {key_}).status, 0);
    testing::writeFile(oldManifest_, asBytes(kOldManifest));
    testing::writeFile(newManifest_, asBytes(kNewManifest));
  }

  TempDir dir_;
  const std::string key_ = dir_.file(".key");
  const std::string records_ = dir_.file("records.bin");
  const std::string oldManifest_ = dir_.file("old.json");
  const std::string newManifest_ = dir_.file("new.json");
};

TEST_F(SealCrashTest, KilledSealLeavesTheOldOrTheNewStoreAndTheNextSealClearsUp) {
  const auto sealNew = [&] { run("seal", {key_, newManifest_, records_}); };
  const std::vector<BusinessRecord> oldSlots = slotsOf(kOldManifest);
  const std::vector<BusinessRecord> newSlots = slotsOf(kNewManifest);
  std::size_t crashPoints = 0;
  std::size_t leftovers = 0;
  for (const bool withOldStore : {true, false}) {
    // The crash points that leave a temporary file behind: the kill came after the file was
    // created and before the rename that puts it in place.
    std::vector<std::size_t> leaving;
    const auto setUpStore = [&] {
      ::unlink(records_.c_str());
      if (withOldStore) {
        ASSERT_EQ(run("seal", {key_, oldManifest_, records_}).status, 0);
      }
    };
    setUpStore();
    const std::vector<testing::Call> calls = wrappedCallsOf(sealNew);
    for (std::size_t kill = 1; kill <= calls.size(); ++kill) {
      if (isInsideCryptoRun(calls, kill)) continue;
      SCOPED_TRACE("killed before call " + std::to_string(kill) + " (" +
                   testing::callName(calls[kill - 1]) + ")" +
                   (withOldStore ? "" : ", no old store"));
      setUpStore();
      ASSERT_TRUE(testing::runKilledBeforeCall(kill, sealNew));
      ++crashPoints;

      const auto found = storeAt(key_, records_);
      EXPECT_TRUE(found == newSlots ||
                  found == (withOldStore ? std::optional(oldSlots) : std::nullopt));
      if (!testing::entriesStartingWith(dir_.path(), "records.bin.tmp.").empty()) {
        leaving.push_back(kill);
      }

      const CommandResult again = run("seal", {key_, newManifest_, records_});
      ASSERT_EQ(again.status, 0) << again.error;
      EXPECT_EQ(storeAt(key_, records_), newSlots);
      EXPECT_TRUE(testing::entriesStartingWith(dir_.path(), "records.bin.tmp.").empty());
    }
    // One window of them, the last being the kill before the rename; so the clean-up of the
    // next run was tried on what killed runs do leave.
    SCOPED_TRACE(withOldStore ? "with an old store" : "no old store");
    ASSERT_FALSE(leaving.empty());
    EXPECT_EQ(leaving.back() - leaving.front() + 1, leaving.size()) << "one window";
    EXPECT_EQ(calls[leaving.back() - 1], testing::Call::Rename);
    leftovers += leaving.size();
  }
  std::cout << crashPoints << " crash points of a seal; " << leftovers
            << " leftover temporary files, all removed by the next seal\n";
}

TEST_F(SealCrashTest, KilledKeyCreationLeavesNoKeyOrAWholeOneAndTheNextRunClearsUp) {
  const std::string key = dir_.file("new.key");
  const auto createKey = [&] { run("create-key", {key}); };
  const std::size_t calls = wrappedCallsOf(createKey).size();
  std::size_t leftovers = 0;
  for (std::size_t kill = 1; kill <= calls; ++kill) {
    SCOPED_TRACE("killed before call " + std::to_string(kill));
    ::unlink(key.c_str());
    ASSERT_TRUE(testing::runKilledBeforeCall(kill, createKey));
    BusinessKey loaded{};
    EXPECT_TRUE(!testing::fileExists(key) || loadBusinessKey(key, false, &loaded, nullptr));
    leftovers += testing::entriesStartingWith(dir_.path(), "new.key.tmp.").size();

    const CommandResult again = run("create-key", {key});
    ASSERT_EQ(again.status, 0) << again.error;
    EXPECT_TRUE(loadBusinessKey(key, false, &loaded, nullptr));
    EXPECT_TRUE(testing::entriesStartingWith(dir_.path(), "new.key.tmp.").empty());
    wipeBusinessKey(&loaded);
  }
  EXPECT_GT(leftovers, 0u);
  std::cout << calls << " crash points of a key creation; " << leftovers
            << " leftover temporary files, all removed by the next create-key\n";
}

// An interrupt, a stop or a hang-up that arrives at any wrapped call of seal or create-key ends
// the run by that signal, as the operator asked. One that arrives before the rename that puts the
// new file in place cancels the write: the target stays as it was, no temporary file is left,
// and the line says so. One that arrives at the rename or after it lets the run finish: the new
// file stays, and the last line says so.
TEST_F(SealCrashTest, AnInterruptBeforeTheRenameCancelsAndOneAfterItFinishes) {
  const std::string newKey = dir_.file("new.key");
  const std::vector<BusinessRecord> oldSlots = slotsOf(kOldManifest);
  const std::vector<BusinessRecord> newSlots = slotsOf(kNewManifest);
  const struct {
    const char* name;
    std::function<void()> setUp;
    std::function<CommandResult()> work;
    std::string target;
    std::string cancelled;  // the line of a cancelled run, after "interrupted by SIG..."
    std::string finished;   // the last line of one that finished
  } kRuns[] = {
      {"seal over an old store",
       [&] {
         ::unlink(records_.c_str());
         ASSERT_EQ(run("seal", {key_, oldManifest_, records_}).status, 0);
       },
       [&] {
         return run("seal", {key_, newManifest_, records_});
       },
       records_, " before the new store was put in place; it is unchanged",
       " after the new store was put in place, so the run finished; the new store stays"},
      {"first seal", [&] { ::unlink(records_.c_str()); },
       [&] {
         return run("seal", {key_, newManifest_, records_});
       },
       records_, " before the new store was put in place; no store was written",
       " after the new store was put in place, so the run finished; the new store stays"},
      {"create-key", [&] { ::unlink(newKey.c_str()); }, [&] { return run("create-key", {newKey}); },
       newKey, " before the new key file was put in place; no key file was created",
       " after the new key file was put in place, so the run finished; the new key file stays"},
  };
  for (const auto& r : kRuns) {
    r.setUp();
    const std::vector<testing::Call> calls = wrappedCallsOf([&] { r.work(); });
    // The rename that puts the new file in place: the last rename of the run.
    const std::size_t rename = static_cast<std::size_t>(
        calls.rend() - std::find(calls.rbegin(), calls.rend(), testing::Call::Rename));
    std::size_t cancelled = 0;
    std::size_t finished = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string interrupted = r.target + ": interrupted by " + signalName(signal);
      for (std::size_t number = 1; number <= calls.size(); ++number) {
        if (isInsideCryptoRun(calls, number) || isInsideSlotOpeningRun(calls, number)) continue;
        SCOPED_TRACE(std::string(r.name) + ": signal " + std::to_string(signal) + " before call " +
                     std::to_string(number) + " (" + testing::callName(calls[number - 1]) + ")");
        r.setUp();
        const InterruptedRun ran = runInterrupted(number, signal, r.work);
        EXPECT_EQ(ran.endedBy, signal);
        const std::string targetName = r.target.substr(r.target.rfind('/') + 1);
        EXPECT_TRUE(testing::entriesStartingWith(dir_.path(), targetName + ".tmp.").empty());
        bool replaced = false;
        if (r.target == newKey) {
          BusinessKey loaded{};
          replaced = loadBusinessKey(newKey, false, &loaded, nullptr);
          wipeBusinessKey(&loaded);
          EXPECT_TRUE(replaced || !testing::fileExists(newKey));
        } else {
          const auto found = storeAt(key_, records_);
          const bool hadOld = std::string(r.name) == "seal over an old store";
          replaced = found == newSlots;
          EXPECT_TRUE(replaced || found == (hadOld ? std::optional(oldSlots) : std::nullopt));
        }
        EXPECT_EQ(replaced, number >= rename) << "the rename is where the run goes on";
        if (replaced) {
          ++finished;
          EXPECT_TRUE(ran.reported);
          EXPECT_EQ(ran.error, "");
          EXPECT_EQ(ran.lastLine, interrupted + r.finished);
        } else if (ran.reported) {
          // Held back, then the write was cancelled; before the hold the run simply ends.
          ++cancelled;
          EXPECT_EQ(ran.error, interrupted + r.cancelled);
          EXPECT_EQ(ran.lastLine, "");
        }
      }
    }
    EXPECT_GT(cancelled, 0u) << r.name;
    EXPECT_GT(finished, 0u) << r.name;
    std::cout << r.name << ": " << cancelled << " interrupts cancelled the write, " << finished
              << " came at or after the rename and let the run finish\n";
  }
}

// A seal or a key creation whose write fails says so, and whether the old file is still there.
TEST_F(SealCrashTest, AFailedWriteSaysWhatIsOnDisk) {
  const std::string newKey = dir_.file("new.key");
  const struct {
    const char* name;
    bool oldStore;
    std::vector<std::string> command;
    testing::Fault fault;
    int status;
    std::string error;
  } kCases[] = {
      {"first seal, write",
       false,
       {"seal", key_, newManifest_, records_},
       {testing::Call::Write, 1, -1, ENOSPC},
       74,
       records_ + ": writing its temporary file failed: No space left on device; no store was "
                  "written"},
      {"first seal, rename",
       false,
       {"seal", key_, newManifest_, records_},
       {testing::Call::Rename, 1, -1, EXDEV},
       73,
       records_ + ": cannot be put in place: Invalid cross-device link; no store was written"},
      {"seal over a store, write",
       true,
       {"seal", key_, newManifest_, records_},
       {testing::Call::Write, 1, -1, ENOSPC},
       74,
       records_ + ": writing its temporary file failed: No space left on device; it is unchanged"},
      {"seal over a store, rename",
       true,
       {"seal", key_, newManifest_, records_},
       {testing::Call::Rename, 1, -1, EXDEV},
       73,
       records_ + ": cannot be put in place: Invalid cross-device link; it is unchanged"},
      {"create-key, write",
       false,
       {"create-key", newKey},
       {testing::Call::Write, 1, -1, ENOSPC},
       74,
       newKey + ": writing its temporary file failed: No space left on device; no key file was "
                "created"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ::unlink(records_.c_str());
    if (c.oldStore) {
      ASSERT_EQ(run("seal", {key_, oldManifest_, records_}).status, 0);
    }
    const Snapshot before = testing::directoryContents(dir_.path());
    CommandResult result;
    {
      testing::FaultPlan plan;
      plan.fail(c.fault);
      result = findCommand(c.command[0].c_str())->run({{c.command.begin() + 1, c.command.end()}});
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(testing::directoryContents(dir_.path()), before) << "every file as it was";
  }
}

// A writer that holds the directory lock and has its temporary file open, like a seal in
// progress, then is killed; the seal that waited for it removes its file only afterwards.
TEST_F(SealCrashTest, TheTemporaryFileOfARunInProgressIsKept) {
  const std::string inProgress = temporaryPathFor(records_, 4242, 0xabcdef01);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    UniqueFd lock;
    if (lockContainingDirectory(records_, lock, DirectoryLock::Exclusive).failed()) ::_exit(1);
    testing::writeFile(inProgress, Bytes(100, 't'));
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  const pid_t sealer = ::fork();
  ASSERT_GE(sealer, 0);
  if (sealer == 0) ::_exit(run("seal", {key_, newManifest_, records_}).status);
  ::usleep(300 * 1000);
  int status = 0;
  EXPECT_EQ(::waitpid(sealer, &status, WNOHANG), 0) << "the seal waits for the lock";
  EXPECT_TRUE(testing::fileExists(inProgress));
  EXPECT_FALSE(testing::fileExists(records_));

  ::kill(writer, SIGKILL);
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_EQ(::waitpid(sealer, &status, 0), sealer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(testing::fileExists(inProgress));
  EXPECT_EQ(storeAt(key_, records_), slotsOf(kNewManifest));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace business
