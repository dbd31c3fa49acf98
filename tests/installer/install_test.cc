// installPair, rollBack and readStatus in the test process: the layout they leave, a kill before
// each of their platform calls, and a failure at them.

#include "installer/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include "common/unique_fd.h"
#include "container/deployment_record.h"
#include "inspect/inspection.h"
#include "installer/install_messages.h"
#include "keystore/business_key.h"
#include "keystore/business_key_id.h"
#include "records/record_file.h"
#include "tests/installer/tree_state.h"
#include "tests/support/fault_injection.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultPlan;
using testing::TempDir;

// A second business key, for the test only, so that the two pairs do not open each other.
constexpr BusinessKey kSecondTestBusinessKey = {
    0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf,
    0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xdb, 0xdc, 0xdd, 0xde, 0xdf};

struct Pair {
  BusinessKey key;
  std::vector<BusinessRecord> records;
};

Pair pairA() { return {testing::kTestBusinessKey, {testing::sampleNativeRecord()}}; }
Pair pairB() {
  return {kSecondTestBusinessKey,
          {testing::sampleApkServiceRecord(), testing::inactiveRecord(3),
           testing::sampleNativeRecord()}};
}

// Writes |pair| into the new directory |path|.
void stagePair(const std::string& path, const Pair& pair) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  Bytes payload(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
  payload.insert(payload.end(), pair.key.begin(), pair.key.end());
  ASSERT_TRUE(writeDeploymentRecord(path + "/" + kBusinessKeyFileName, payload, nullptr));
  testing::writeFile(path + "/" + kRecordFileName,
                     testing::buildRecordImage(pair.records, pair.key), 0644);
}

// The report the inspector prints for the pair in |directory|, or nothing when it refuses it.
std::optional<std::string> reportOf(const std::string& directory) {
  const UniqueFd fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  const InspectionResult result =
      inspectStore({fd.get(), kBusinessKeyFileName}, {fd.get(), kRecordFileName});
  if (result.status != kInspectionSucceeded) return std::nullopt;
  return result.report;
}

std::string linkOf(const std::string& path) {
  char target[256];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() { reset(); }

  // As init leaves a device before any install: the install directory and the data directory,
  // a link to its `current`, which is not there yet.
  void reset() {
    if (testing::fileExists(root_.file("install"))) testing::removeTree(root_.file("install"));
    ::unlink(data().c_str());
    for (const char* staged : {"a", "b"}) {
      if (testing::fileExists(root_.file(staged))) testing::removeTree(root_.file(staged));
    }
    ASSERT_EQ(::mkdir(install().c_str(), 0700), 0);
    ASSERT_EQ(::symlink("install/current", data().c_str()), 0);
    stagePair(root_.file("a"), pairA());
    stagePair(root_.file("b"), pairB());
    settings_.installDirectory = install();
    settings_.dataDirectory = data();
  }

  std::string install() const { return root_.file("install"); }
  std::string data() const { return root_.file("data"); }
  std::string in(const std::string& name) const { return install() + "/" + name; }

  void installOrFail(const std::string& staged) {
    const InstallFacts facts = installPair(staged, settings_);
    ASSERT_FALSE(facts.failed())
        << installError({InstallerCommand::Install, staged, ""}, settings_, facts).message;
  }

  // What readStatus says, checked against what the links name and what the inspector reads
  // through the data directory.
  void expectStatusTellsTheTruth() {
    const InstallFacts status = readStatus(settings_);
    ASSERT_FALSE(status.failed());
    EXPECT_EQ(status.live.name, linkOf(in("current")));
    EXPECT_EQ(status.previous.name, linkOf(in("previous")));
    const std::optional<std::string> live = reportOf(data());
    EXPECT_EQ(status.live.inspects, live.has_value());
    if (live == reportA_) {
      EXPECT_EQ(status.live.keyId, businessKeyIdOf(testing::kTestBusinessKey));
    } else if (live == reportB_) {
      EXPECT_EQ(status.live.keyId, businessKeyIdOf(kSecondTestBusinessKey));
    }
    if (!status.previous.name.empty()) {
      EXPECT_TRUE(status.previous.inspects);
    }
  }

  // The install directory holds the lock, the links and the pairs they name, and nothing else.
  void expectNoLeftovers() {
    std::set<std::string> expected = {"lock", "current"};
    expected.insert(linkOf(in("current")));
    if (!linkOf(in("previous")).empty()) {
      expected.insert("previous");
      expected.insert(linkOf(in("previous")));
    }
    std::set<std::string> found;
    for (const auto& [name, contents] : testing::directoryContents(install())) found.insert(name);
    EXPECT_EQ(found, expected);
  }

  TempDir root_;
  InstallSettings settings_;
  const std::optional<std::string> reportA_ = [] {
    TempDir scratch;
    stagePair(scratch.file("p"), pairA());
    return reportOf(scratch.file("p"));
  }();
  const std::optional<std::string> reportB_ = [] {
    TempDir scratch;
    stagePair(scratch.file("p"), pairB());
    return reportOf(scratch.file("p"));
  }();
};

TEST_F(InstallTest, InstallsRollsBackAndKeepsOnePreviousPair) {
  ASSERT_TRUE(reportA_ && reportB_);
  EXPECT_EQ(reportOf(data()), std::nullopt);  // a first boot

  InstallFacts facts = installPair(root_.file("a"), settings_);
  ASSERT_FALSE(facts.failed());
  EXPECT_EQ(facts.outcome, InstallOutcome::Installed);
  EXPECT_EQ(reportOf(data()), reportA_);
  EXPECT_EQ(facts.previous.name, "");
  EXPECT_EQ(testing::fileMode(in(facts.live.name)), 0700u);
  EXPECT_EQ(testing::fileMode(in(facts.live.name + "/.key")), 0600u);
  EXPECT_EQ(testing::fileMode(in(facts.live.name + "/records.bin")), 0600u);
  const std::string nameA = facts.live.name;

  // The same pair again changes nothing.
  const auto before = testing::treeState(install());
  facts = installPair(root_.file("a"), settings_);
  ASSERT_FALSE(facts.failed());
  EXPECT_EQ(facts.outcome, InstallOutcome::AlreadyLive);
  EXPECT_EQ(testing::treeState(install()), before);

  facts = installPair(root_.file("b"), settings_);
  ASSERT_FALSE(facts.failed());
  EXPECT_EQ(reportOf(data()), reportB_);
  EXPECT_EQ(facts.live.activeRecords, 2u);
  EXPECT_EQ(facts.live.keyId, businessKeyIdOf(kSecondTestBusinessKey));
  EXPECT_EQ(facts.previous.name, nameA);
  const std::string nameB = facts.live.name;

  facts = rollBack(settings_);
  ASSERT_FALSE(facts.failed());
  EXPECT_EQ(reportOf(data()), reportA_);
  EXPECT_EQ(facts.live.name, nameA);
  EXPECT_EQ(facts.previous.name, nameB);
  facts = rollBack(settings_);
  ASSERT_FALSE(facts.failed());
  EXPECT_EQ(reportOf(data()), reportB_);

  // The kept pair installed again is the same as a rollback; a third pair drops the oldest.
  facts = installPair(root_.file("a"), settings_);
  ASSERT_FALSE(facts.failed());
  EXPECT_EQ(facts.live.name, nameA);
  EXPECT_EQ(facts.previous.name, nameB);
  testing::writeFile(
      root_.file("b/records.bin"),
      testing::buildRecordImage({testing::inactiveRecord(1)}, kSecondTestBusinessKey), 0644);
  facts = installPair(root_.file("b"), settings_);
  ASSERT_FALSE(facts.failed());
  EXPECT_EQ(facts.previous.name, nameA);
  EXPECT_FALSE(testing::fileExists(in(nameB)));
  expectNoLeftovers();
  expectStatusTellsTheTruth();
}

// What one complete run calls, in order.
std::vector<Call> callsOf(const std::function<void()>& run) {
  FaultPlan plan;
  run();
  return plan.calls();
}

// Stopped dead before each platform call of an install (over a live pair, and a first one) and
// of a rollback, the data directory holds the old pair or the new one, whole; status says which,
// and the next run completes the command and leaves nothing behind.
TEST_F(InstallTest, KilledBeforeEachCallLeavesOnePairLive) {
  enum class Run { FirstInstall, Install, Rollback };
  for (const Run run : {Run::FirstInstall, Run::Install, Run::Rollback}) {
    const char* name = run == Run::FirstInstall ? "first install"
                       : run == Run::Install    ? "install over a live pair"
                                                : "rollback";
    const auto prepare = [&] {
      reset();
      if (run != Run::FirstInstall) installOrFail(root_.file("a"));
      if (run == Run::Rollback) installOrFail(root_.file("b"));
    };
    const auto command = [&] {
      if (run == Run::Rollback) {
        rollBack(settings_);
      } else {
        installPair(root_.file("b"), settings_);
      }
    };
    prepare();
    const std::optional<std::string> before = reportOf(data());
    const std::optional<std::string> after = run == Run::Rollback ? reportA_ : reportB_;
    const std::vector<Call> calls = callsOf(command);
    ASSERT_GE(calls.size(), 10u);
    std::size_t sawOld = 0;
    std::size_t sawNew = 0;
    std::size_t kills = 0;
    for (std::size_t kill = 1; kill <= calls.size(); ++kill) {
      // Each slot a pair's check opens is a libcrypto call, and a run of them changes nothing
      // on disk: the first of a run stands for the others.
      if (kill > 1 && testing::isCryptoCall(calls[kill - 1]) &&
          testing::isCryptoCall(calls[kill - 2])) {
        continue;
      }
      SCOPED_TRACE(std::string(name) + ": killed before call " + std::to_string(kill) + " (" +
                   testing::callName(calls[kill - 1]) + ")");
      prepare();
      ++kills;
      ASSERT_TRUE(testing::runKilledBeforeCall(kill, command));
      const std::optional<std::string> found = reportOf(data());
      EXPECT_TRUE(found == before || found == after);
      found == after ? ++sawNew : ++sawOld;
      expectStatusTellsTheTruth();
      if (found != after) command();
      EXPECT_EQ(reportOf(data()), after);
      ASSERT_FALSE(installPair(root_.file("b"), settings_).failed());  // clears what is left
      expectNoLeftovers();
    }
    EXPECT_GT(sawOld, 0u);
    EXPECT_GT(sawNew, 0u);
    std::printf("%s: %zu calls, %zu kills, %zu before the switch, %zu after it\n", name,
                calls.size(), kills, sawOld, sawNew);
  }
}

// A failing platform call stops the command with the live pair as it was, or, once the switch is
// made, says that the new pair is live; the line carries the call's own error.
TEST_F(InstallTest, AFailedCallSaysItsOwnError) {
  const struct {
    const char* name;
    bool rollback;
    Fault fault;
    InstallStep step;
    int status;
    bool switched;
  } kCases[] = {
      {"the staged directory cannot be opened",
       false,
       {Call::Open, 1, -1, EACCES},
       InstallStep::StagedOpen,
       EX_NOINPUT,
       false},
      {"the install directory cannot be opened",
       false,
       {Call::Open, 2, -1, EMFILE},
       InstallStep::InstallOpen,
       EX_OSFILE,
       false},
      {"the lock file cannot be examined",
       false,
       {Call::Fstat, 3, -1, EIO},
       InstallStep::Lock,
       EX_CANTCREAT,
       false},
      {"a staged file cannot be read",
       false,
       {Call::Read, 1, -1, EIO},
       InstallStep::StagedFile,
       EX_IOERR,
       false},
      {"the copy cannot be written",
       false,
       {Call::Write, 1, -1, ENOSPC},
       InstallStep::Copy,
       EX_CANTCREAT,
       false},
      {"the copy's key file cannot be synced",
       false,
       {Call::Fsync, 1, -1, EIO},
       InstallStep::Copy,
       EX_CANTCREAT,
       false},
      {"the copy's directory cannot be synced",
       false,
       {Call::Fsync, 3, -1, EIO},
       InstallStep::CopySync,
       EX_IOERR,
       false},
      {"the previous link cannot be synced",
       false,
       {Call::Fsync, 5, -1, EIO},
       InstallStep::Link,
       EX_CANTCREAT,
       false},
      {"the current link cannot be synced",
       false,
       {Call::Fsync, 6, -1, EIO},
       InstallStep::SyncAfter,
       EX_IOERR,
       true},
      {"the pair no link names cannot be removed",
       false,
       {Call::Unlinkat, 1, -1, EROFS},
       InstallStep::RemoveAfter,
       EX_IOERR,
       true},
      {"the rollback cannot be synced",
       true,
       {Call::Fsync, 1, -1, EIO},
       InstallStep::SyncAfter,
       EX_IOERR,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    reset();
    installOrFail(root_.file("a"));
    if (c.rollback) installOrFail(root_.file("b"));
    // A third pair, so that an install has a pair to drop.
    if (!c.rollback) {
      testing::removeTree(root_.file("a"));
      Pair third = pairA();
      third.records.push_back(testing::inactiveRecord(5));
      stagePair(root_.file("a"), third);
      installOrFail(root_.file("a"));
    }
    const std::optional<std::string> before = reportOf(data());
    const std::string previousBefore = linkOf(in("previous"));
    InstallFacts facts;
    {
      FaultPlan plan;
      plan.fail(c.fault);
      facts = c.rollback ? rollBack(settings_) : installPair(root_.file("b"), settings_);
    }
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(reportOf(data()), c.switched ? (c.rollback ? reportA_ : reportB_) : before);
    if (!c.switched) {
      // The pair to go back to is kept too, and the new one is gone.
      EXPECT_EQ(linkOf(in("previous")), previousBefore);
      expectNoLeftovers();
    }
    const OperatorError error = installError(
        {c.rollback ? InstallerCommand::Rollback : InstallerCommand::Install, root_.file("b"), ""},
        settings_, facts);
    EXPECT_EQ(error.status, c.status) << error.message;
    EXPECT_NE(error.message.find(std::strerror(c.fault.error)), std::string::npos) << error.message;
    EXPECT_EQ(error.message.find('\n'), std::string::npos);
    // A copy that cannot be made is named by its own path in the install directory.
    if (c.step == InstallStep::Copy) {
      EXPECT_TRUE(error.message.starts_with(install() + "/new-")) << error.message;
    }
    // A staged directory the installer may not read: on a device, any but the staging directory.
    if (c.step == InstallStep::StagedOpen) {
      EXPECT_TRUE(error.message.ends_with(", and on a device only from " + install() + "/staging"))
          << error.message;
    }
    expectStatusTellsTheTruth();
  }
}

// The live pair staged again, when its own files cannot be read to compare them: the install
// stops, naming the read's error, rather than go on and make `previous` name the live pair.
TEST_F(InstallTest, ALivePairThatCannotBeReadStopsTheInstall) {
  installOrFail(root_.file("a"));
  installOrFail(root_.file("b"));
  const auto before = testing::treeState(install());
  InstallFacts facts;
  {
    FaultPlan plan;
    // The two staged files are read first, then the live pair's key file.
    plan.fail({Call::Read, 3, -1, EIO});
    facts = installPair(root_.file("b"), settings_);
  }
  EXPECT_EQ(facts.step, InstallStep::PairRead);
  const OperatorError error =
      installError({InstallerCommand::Install, root_.file("b"), ""}, settings_, facts);
  EXPECT_EQ(error.status, EX_IOERR) << error.message;
  EXPECT_TRUE(error.message.starts_with(in(linkOf(in("current")) + "/.key"))) << error.message;
  EXPECT_NE(error.message.find(std::strerror(EIO)), std::string::npos) << error.message;
  EXPECT_EQ(testing::treeState(install()), before);
  EXPECT_EQ(reportOf(data()), reportB_);
}

// Every step that carries a failing call's errno is worded from the facts, with the status of
// its step, whatever errno the process holds when the words are made.
TEST_F(InstallTest, EachStepIsWordedFromItsFacts) {
  const struct {
    InstallStep step;
    std::string entry;
    std::string path;  // what the line starts with
    int status;
  } kCases[] = {
      {InstallStep::StagedOpen, "", root_.file("b"), EX_NOINPUT},
      {InstallStep::InstallOpen, "", install(), EX_OSFILE},
      {InstallStep::Lock, "", in("lock"), EX_CANTCREAT},
      {InstallStep::Leftover, "new-1-00", in("new-1-00"), EX_CANTCREAT},
      {InstallStep::Copy, "new-1-00/.key", in("new-1-00/.key"), EX_CANTCREAT},
      {InstallStep::CopySync, "", install(), EX_IOERR},
      {InstallStep::PairRead, "pair-0/.key", in("pair-0/.key"), EX_IOERR},
      {InstallStep::ReadLink, "current", in("current"), EX_OSFILE},
      {InstallStep::Link, "previous", in("previous"), EX_CANTCREAT},
      {InstallStep::Switch, "current", in("current"), EX_CANTCREAT},
      {InstallStep::SyncAfter, "", install(), EX_IOERR},
      {InstallStep::RemoveAfter, "pair-0", in("pair-0"), EX_IOERR},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    InstallFacts facts;
    facts.step = c.step;
    facts.error = EIO;
    facts.entry = c.entry;
    errno = ENOSPC;
    const OperatorError error =
        installError({InstallerCommand::Install, root_.file("b"), ""}, settings_, facts);
    EXPECT_EQ(error.status, c.status) << error.message;
    EXPECT_TRUE(error.message.starts_with(c.path + ": ")) << error.message;
    EXPECT_NE(error.message.find(std::strerror(EIO)), std::string::npos) << error.message;
    EXPECT_EQ(error.message.find(std::strerror(ENOSPC)), std::string::npos) << error.message;
    EXPECT_EQ(error.message.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace business
