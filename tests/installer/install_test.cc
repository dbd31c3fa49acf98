// installPair in the test process: stopped dead before each of its platform calls, failing at
// them, and the reason it reads a pair through one directory descriptor.

#include "installer/install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/crypto.h"
#include "common/unique_fd.h"
#include "container/deployment_record.h"
#include "inspect/inspection.h"
#include "installer/directory_exchange.h"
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

// Writes |pair| into the new directory |path|, with the loose modes a copy might leave.
void stagePair(const std::string& path, const Pair& pair) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  Bytes payload(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
  payload.insert(payload.end(), pair.key.begin(), pair.key.end());
  const std::string keyPath = path + "/" + kBusinessKeyFileName;
  ASSERT_TRUE(writeDeploymentRecord(keyPath, payload, nullptr));
  ASSERT_EQ(::chmod(keyPath.c_str(), 0644), 0);
  testing::writeFile(path + "/" + kRecordFileName,
                     testing::buildRecordImage(pair.records, pair.key), 0644);
}

// The report the inspector prints for the pair in |directory|, or nothing when it refuses it.
std::optional<std::string> reportOf(const std::string& directory) {
  const UniqueFd fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  const InspectionResult result = inspectStoreAt(fd.get());
  if (result.status != kInspectionSucceeded) return std::nullopt;
  return result.report;
}

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    settings_.dataDirectory = root_.file("data");
    settings_.firstOwner = ::getuid();
    settings_.firstGroup = ::getgid();
  }

  // The data directory holds pair A, the staged directory pair B.
  void stageBoth() {
    stagePair(data(), pairA());
    stagePair(staged(), pairB());
    reportA_ = reportOf(data());
    reportB_ = reportOf(staged());
    ASSERT_TRUE(reportA_ && reportB_);
    ASSERT_NE(reportA_, reportB_);
  }

  std::string data() const { return settings_.dataDirectory; }
  std::string staged() const { return root_.file("staged"); }

  TempDir root_;
  InstallSettings settings_;
  std::optional<std::string> reportA_;
  std::optional<std::string> reportB_;
};

TEST_F(InstallTest, InstallsSetsModesAndSwapsBack) {
  stageBoth();
  InstallFacts facts;
  ASSERT_TRUE(installPair(staged(), settings_, &facts))
      << installError(staged(), settings_, facts).message;
  EXPECT_EQ(reportOf(data()), reportB_);
  EXPECT_EQ(reportOf(staged()), reportA_);
  EXPECT_EQ(facts.activeRecords, 2u);
  EXPECT_EQ(facts.keyId, businessKeyIdOf(kSecondTestBusinessKey));
  EXPECT_FALSE(facts.firstInstall);
  EXPECT_EQ(testing::fileMode(data()), 0700u);
  EXPECT_EQ(testing::fileMode(data() + "/.key"), 0600u);
  EXPECT_EQ(testing::fileMode(data() + "/records.bin"), 0600u);

  ASSERT_TRUE(installPair(staged(), settings_, &facts));
  EXPECT_EQ(reportOf(data()), reportA_);
  EXPECT_EQ(reportOf(staged()), reportB_);
}

// The ID the device prints is the one of the operator's tool: 8 bytes of SHA-256 over the label
// and the key, computed here without the library.
TEST(BusinessKeyIdTest, IsTheLabelledHashOfTheKey) {
  Bytes input(kBusinessKeyIdDomain.begin(), kBusinessKeyIdDomain.end());
  input.insert(input.end(), testing::kTestBusinessKey.begin(), testing::kTestBusinessKey.end());
  const Sha256Digest digest = sha256(input);
  EXPECT_EQ(businessKeyIdOf(testing::kTestBusinessKey), testing::toHex(ByteView(digest).first(8)));
}

// The wrapped calls of one complete install, in order.
std::vector<Call> callsOfOneInstall(bool withDataDirectory) {
  TempDir root;
  InstallSettings settings{root.file("data"), ::getuid(), ::getgid(), nullptr};
  if (withDataDirectory) stagePair(settings.dataDirectory, pairA());
  stagePair(root.file("staged"), pairB());
  FaultPlan plan;
  InstallFacts facts;
  EXPECT_TRUE(installPair(root.file("staged"), settings, &facts));
  return plan.calls();
}

// Stopped dead before each platform call it makes (every open, fstat, read, fchmod, fsync and
// close; the exchange lies between two of them), an install leaves the data directory holding
// the old pair or the new one, whole, and the other one in the staged directory. The next run
// then completes the install.
TEST_F(InstallTest, KilledBeforeEachCallLeavesOnePairInPlace) {
  for (const bool withDataDirectory : {true, false}) {
    const std::vector<Call> calls = callsOfOneInstall(withDataDirectory);
    ASSERT_GE(calls.size(), 10u);
    std::size_t sawOld = 0;
    std::size_t sawNew = 0;
    for (std::size_t kill = 1; kill <= calls.size(); ++kill) {
      SCOPED_TRACE("killed before call " + std::to_string(kill) + " (" +
                   testing::callName(calls[kill - 1]) + ")" +
                   (withDataDirectory ? "" : ", first install"));
      testing::removeTree(root_.path());
      ASSERT_EQ(::mkdir(root_.path().c_str(), 0700), 0);
      if (withDataDirectory) stagePair(data(), pairA());
      stagePair(staged(), pairB());
      const std::optional<std::string> before = reportOf(data());
      const std::optional<std::string> incoming = reportOf(staged());

      ASSERT_TRUE(testing::runKilledBeforeCall(kill, [&] {
        InstallFacts facts;
        installPair(staged(), settings_, &facts);
      }));

      const std::optional<std::string> found = reportOf(data());
      if (found == incoming) {
        ++sawNew;
        EXPECT_EQ(reportOf(staged()), before);
      } else {
        ++sawOld;
        EXPECT_EQ(found, before);
        EXPECT_EQ(reportOf(staged()), incoming);
      }
      if (found != incoming) {
        InstallFacts facts;
        ASSERT_TRUE(installPair(staged(), settings_, &facts))
            << installError(staged(), settings_, facts).message;
        EXPECT_EQ(reportOf(data()), incoming);
      }
    }
    // Both sides of the exchange were reached.
    EXPECT_GT(sawOld, 0u);
    EXPECT_GT(sawNew, 0u);
    std::printf("%s: %zu kills, %zu before the %s, %zu after it\n",
                withDataDirectory ? "over a data directory" : "first install", calls.size(), sawOld,
                withDataDirectory ? "exchange" : "rename", sawNew);
  }
}

// A failing platform call stops the install before the exchange with the data directory as it
// was, and says which step and file failed.
TEST_F(InstallTest, AFailedCallLeavesTheDataDirectoryAsItWas) {
  const struct {
    const char* name;
    Fault fault;
    InstallStep step;
    std::string entry;
    int status;
  } kCases[] = {
      {"the data directory's parent cannot be opened",
       {Call::Open, 1, -1, EACCES},
       InstallStep::DataParent,
       "",
       EX_OSFILE},
      {"the key file cannot be read",
       {Call::Read, 1, -1, EIO},
       InstallStep::KeyRefused,
       ".key",
       EX_IOERR},
      {"the key file's mode cannot be set",
       {Call::Fchmod, 1, -1, EPERM},
       InstallStep::SetOwnership,
       ".key",
       EX_NOPERM},
      {"the directory's mode cannot be set",
       {Call::Fchmod, 3, -1, EROFS},
       InstallStep::SetOwnership,
       "",
       EX_OSERR},
      {"the record file cannot be synced",
       {Call::Fsync, 2, -1, EIO},
       InstallStep::Sync,
       "records.bin",
       EX_IOERR},
      {"the staged directory cannot be synced",
       {Call::Fsync, 3, -1, EIO},
       InstallStep::Sync,
       "",
       EX_IOERR},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::removeTree(root_.path());
    ASSERT_EQ(::mkdir(root_.path().c_str(), 0700), 0);
    stageBoth();
    const auto dataBefore = testing::treeState(data());
    InstallFacts facts;
    {
      FaultPlan plan;
      plan.fail(c.fault);
      EXPECT_FALSE(installPair(staged(), settings_, &facts));
    }
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(facts.entry, c.entry);
    EXPECT_EQ(testing::treeState(data()), dataBefore);
    EXPECT_EQ(reportOf(staged()), reportB_);
    const OperatorError error = installError(staged(), settings_, facts);
    EXPECT_EQ(error.status, c.status) << error.message;
    EXPECT_EQ(error.message.find('\n'), std::string::npos);
  }
}

// What the signal handler of the test below does to the staged record file: |from| takes its
// name, or it gets a second name.
struct {
  bool replace = false;
  char from[1024] = {};
  char to[1024] = {};
  volatile sig_atomic_t result = -1;  // what the call returned
} gChange;

void changeRecordFile(int) {
  // renameat, not rename, which the fault injection wraps.
  gChange.result = gChange.replace ? ::renameat(AT_FDCWD, gChange.from, AT_FDCWD, gChange.to)
                                   : ::link(gChange.to, gChange.from);
}

// A record file replaced or linked after its check, just before the install opens it or looks at
// its descriptor to change its owner and mode, is refused before anything changes: each file is
// checked again through the descriptor that would change it.
TEST_F(InstallTest, AFileChangedAfterItsCheckIsNotTouched) {
  // The preparation's two fstat calls, the key file's and the record file's, come right before
  // the first fchmod; the record file is opened between them.
  const std::vector<Call> calls = callsOfOneInstall(true);
  const auto fchmod = std::find(calls.begin(), calls.end(), Call::Fchmod);
  ASSERT_NE(fchmod, calls.end());
  const auto beforeFirstFchmod = static_cast<std::size_t>(fchmod - calls.begin());
  ASSERT_GE(beforeFirstFchmod, 2u);
  ASSERT_EQ(calls[beforeFirstFchmod - 1], Call::Fstat);
  ASSERT_EQ(calls[beforeFirstFchmod - 2], Call::Fstat);
  const struct {
    const char* name;
    bool replace;
    std::size_t signalBefore;  // 1-based, as FaultPlan counts
    InstallStep step;
  } kCases[] = {
      {"replaced before it is opened", true, beforeFirstFchmod - 1, InstallStep::Replaced},
      {"linked before its descriptor is looked at", false, beforeFirstFchmod,
       InstallStep::FileLinks},
  };
  struct sigaction action {};
  action.sa_handler = changeRecordFile;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::removeTree(root_.path());
    ASSERT_EQ(::mkdir(root_.path().c_str(), 0700), 0);
    stageBoth();
    const std::string other = root_.file("other");
    if (c.replace) {
      testing::writeFile(other, testing::readFile(staged() + "/records.bin"), 0644);
    }
    gChange.replace = c.replace;
    gChange.result = -1;
    const std::string recordFile = staged() + "/records.bin";
    ASSERT_LT(recordFile.size(), sizeof gChange.to);
    ASSERT_LT(other.size(), sizeof gChange.from);
    std::memcpy(gChange.from, other.c_str(), other.size() + 1);
    std::memcpy(gChange.to, recordFile.c_str(), recordFile.size() + 1);
    const auto dataBefore = testing::treeState(data());
    InstallFacts facts;
    {
      FaultPlan plan;
      plan.signalBeforeCall(c.signalBefore, SIGUSR1);
      EXPECT_FALSE(installPair(staged(), settings_, &facts));
    }
    EXPECT_EQ(gChange.result, 0);
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(facts.entry, "records.bin");
    EXPECT_EQ(testing::treeState(data()), dataBefore);
    EXPECT_EQ(testing::fileMode(staged()), 0755u);
    EXPECT_EQ(testing::fileMode(staged() + "/.key"), 0644u);
    EXPECT_EQ(reportOf(staged()), reportB_);
    const OperatorError error = installError(staged(), settings_, facts);
    EXPECT_EQ(error.status, c.replace ? EX_TEMPFAIL : EX_NOINPUT) << error.message;
    EXPECT_TRUE(error.message.starts_with(staged() + "/records.bin: ")) << error.message;
  }
  ASSERT_EQ(::sigaction(SIGUSR1, &previous, nullptr), 0);
}

// What the inspector does differently now: it opens the data directory once and both files
// through it. An exchange between its key file and its record file then hands it the old pair
// whole, where opening the second file by path would pair the old key with the new store.
TEST_F(InstallTest, AnExchangeBetweenTheTwoOpensCannotMixTwoPairs) {
  stageBoth();
  BusinessKey key{};
  const UniqueFd directory(::open(data().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  ASSERT_TRUE(loadBusinessKeyAt(directory.get(), kBusinessKeyFileName, &key, nullptr));

  const UniqueFd parent(::open(root_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(exchangeEntries(parent.get(), "staged", parent.get(), "data"));

  std::vector<BusinessRecord> records;
  RecordLoadFacts facts;
  EXPECT_TRUE(loadBusinessRecordsAt(directory.get(), kRecordFileName, key, &records, nullptr));
  EXPECT_FALSE(loadBusinessRecords(data() + "/records.bin", key, &records, nullptr, &facts));
  EXPECT_EQ(facts.step, RecordLoadStep::SlotAuthentication);
  EXPECT_EQ(facts.slot, 0u);
  wipeBusinessKey(&key);
}

}  // namespace
}  // namespace business
