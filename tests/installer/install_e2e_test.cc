// Runs the real business-install and business-inspect, built for an install directory and a data
// directory in the build tree, on pairs made by the real business-provision (all three use the
// build's container key). Each test starts from what init leaves on a device: the install
// directory, 0700, and the data directory, a link to its `current`, which is not there yet.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "tests/installer/tree_state.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::ProcessResult;
using testing::runProgram;
using testing::StartedProgram;

const std::string kParent = BUSINESS_INSTALL_PARENT;
const std::string kInstallDir = kParent + "/.business.d";
const std::string kData = kParent + "/.business";
const std::string kStaged = kParent + "/staged";
const std::string kInstaller = BUSINESS_INSTALL_E2E;
const std::string kInspector = BUSINESS_INSPECT_INSTALL_E2E;
const std::string kProvision = BUSINESS_PROVISION;

#if defined(BUSINESS_TESTS_EMULATED)
// For the emulated program's loader only; the emulator's own would refuse a foreign library.
const std::string kSlowSync = "QEMU_SET_ENV=LD_PRELOAD=" BUSINESS_SLOW_SYNC;
const std::string kHeldExit = "QEMU_SET_ENV=LD_PRELOAD=" BUSINESS_HELD_EXIT;
constexpr int kStepMilliseconds = 10;
#else
const std::string kSlowSync = "LD_PRELOAD=" BUSINESS_SLOW_SYNC;
const std::string kHeldExit = "LD_PRELOAD=" BUSINESS_HELD_EXIT;
constexpr int kStepMilliseconds = 3;
#endif

constexpr char kManifestA[] = R"({"records": [
  {"slot": 0, "kind": "native", "generation": 3, "identifier": "agent", "nativeName": "agentd",
   "nativePath": "bin/agentd", "arguments": ["--interval=60"]},
  {"slot": 4, "kind": "native", "identifier": "worker", "nativeName": "worker",
   "nativePath": "bin/worker"},
  {"slot": 9, "kind": "apkService", "generation": 2, "identifier": "push", "apkName": "pusher",
   "apkPackage": "com.example.push", "apkServiceClass": ".PushService",
   "apkHex64": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
   "apkHex32": "0123456789abcdef0123456789abcdef"}
]})";
constexpr char kManifestB[] = R"({"records": [
  {"slot": 1, "kind": "native", "generation": 8, "identifier": "agent", "nativeName": "agentd",
   "nativePath": "bin/agentd"}
]})";
constexpr char kManifestB2[] = R"({"records": [
  {"slot": 2, "kind": "native", "generation": 9, "identifier": "other", "nativeName": "otherd",
   "nativePath": "bin/otherd"}
]})";

// A pair as business-provision makes it, with what the device says of it.
struct Pair {
  Bytes key;
  Bytes records;
  std::string report;  // business-inspect's output for it
  std::string keyId;
};

std::string runOrFail(const std::vector<std::string>& arguments) {
  const ProcessResult result = runProgram(kProvision, arguments);
  if (result.status != 0) ADD_FAILURE() << "business-provision failed: " << result.err;
  return result.out;
}

Pair makePair(const testing::TempDir& scratch, const std::string& name, std::string_view manifest,
              const std::string& existingKey = {}) {
  const std::string key = existingKey.empty() ? scratch.file(name + ".key") : existingKey;
  const std::string records = scratch.file(name + ".bin");
  const std::string manifestPath = scratch.file(name + ".json");
  testing::writeFile(manifestPath, asBytes(manifest));
  if (existingKey.empty()) runOrFail({"create-key", key});
  runOrFail({"seal", key, manifestPath, records});
  std::string keyId = runOrFail({"key-id", key});  // "business key ID <16 digits>\n"
  keyId = keyId.substr(keyId.rfind(' ') + 1, 16);
  return {testing::readFile(key), testing::readFile(records), runOrFail({"inspect", key, records}),
          keyId};
}

// Writes |pair| into the new directory |path|, as adb push leaves it once readable.
void stage(const std::string& path, const Pair& pair) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
  testing::writeFile(path + "/.key", pair.key, 0644);
  testing::writeFile(path + "/records.bin", pair.records, 0644);
}

ProcessResult run(const std::vector<std::string>& arguments) {
  return runProgram(kInstaller, arguments);
}
ProcessResult install(const std::string& staged = kStaged) { return run({staged}); }
ProcessResult inspect() { return runProgram(kInspector, {}); }

std::size_t lineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Whether every directory from the root down to |path| lets other users search it.
bool othersCanSearchTo(std::string path) {
  for (;;) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    if (path == "/" || path.find('/') == std::string::npos) return true;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

std::string linkOf(const std::string& path) {
  char target[256];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// A refusal: what the case sets up, the installer's operands, its status and the start of its
// one line on standard error after the program's name.
struct Refusal {
  const char* name;
  std::function<void()> setUp;
  std::vector<std::string> arguments;
  int status;
  std::string words;
  bool asNobody = false;  // run as the user nobody, who cannot open the install directory
};

class InstallE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<testing::TempDir>();
    pairA_ = makePair(*scratch_, "a", kManifestA);
    pairB_ = makePair(*scratch_, "b", kManifestB);
    pairB2_ = makePair(*scratch_, "b2", kManifestB2, scratch_->file("b.key"));
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  void SetUp() override {
    if (testing::fileExists(kParent)) testing::removeTree(kParent);
    ASSERT_EQ(::mkdir(kParent.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(kInstallDir.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(".business.d/current", kData.c_str()), 0);
  }

  // Runs every case from a device where pair B is live: nothing on standard output, one line on
  // standard error, and every file under the parent as it was, modes and owners included.
  void expectRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.name);
      SetUp();
      stage(kParent + "/b", pairB_);
      ASSERT_EQ(install(kParent + "/b").status, 0);
      c.setUp();
      const auto before = testing::treeState(kParent);
      std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                           kInstaller};
      asNobody.insert(asNobody.end(), c.arguments.begin(), c.arguments.end());
      const ProcessResult result =
          c.asNobody ? runProgram("/usr/bin/setpriv", asNobody) : run(c.arguments);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(lineCount(result.err), 1u) << result.err;
      EXPECT_TRUE(result.err.starts_with("business-install: " + c.words)) << result.err;
      EXPECT_EQ(testing::treeState(kParent), before);
      EXPECT_EQ(reported(inspect()), "b");
    }
  }

  // The pair the inspector reports, by which it is: "a", "b", "b2", or what it printed.
  static std::string reported(const ProcessResult& result) {
    if (result.status == 0 && result.out == pairA_.report) return "a";
    if (result.status == 0 && result.out == pairB_.report) return "b";
    if (result.status == 0 && result.out == pairB2_.report) return "b2";
    return "status " + std::to_string(result.status) + ": " + result.out;
  }

  static std::unique_ptr<testing::TempDir> scratch_;
  static Pair pairA_;
  static Pair pairB_;
  static Pair pairB2_;  // another store under the key of B
};

std::unique_ptr<testing::TempDir> InstallE2eTest::scratch_;
Pair InstallE2eTest::pairA_;
Pair InstallE2eTest::pairB_;
Pair InstallE2eTest::pairB2_;

// A first boot, then the guide's steps: an install, status, the same pair again, a key rotation,
// a rollback, status.
TEST_F(InstallE2eTest, FirstBootInstallRotateRollBackAndStatus) {
  ProcessResult result = inspect();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  result = run({"status"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "live: none; nothing was installed, so business-inspect ends with 2\n"
            "previous: none; business-install rollback has no pair to go back to\n");

  stage(kStaged, pairA_);
  result = install();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string pairA = linkOf(kInstallDir + "/current");
  ASSERT_TRUE(pairA.starts_with("pair-")) << pairA;
  const std::string wordsA = pairA + " (3 active records, business key ID " + pairA_.keyId + ")";
  EXPECT_EQ(result.out, "installed " + kStaged + ": " + kData + " is " + wordsA +
                            "; no pair was live before, so there is none to go back to\n");
  EXPECT_EQ(reported(inspect()), "a");

  const auto installed = testing::treeState(kInstallDir);
  result = install();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kStaged + " holds the live pair " + wordsA + " already; nothing changed\n");
  EXPECT_EQ(testing::treeState(kInstallDir), installed);

  testing::removeTree(kStaged);
  stage(kStaged, pairB_);
  result = install();
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string pairB = linkOf(kInstallDir + "/current");
  const std::string wordsB = pairB + " (1 active record, business key ID " + pairB_.keyId + ")";
  EXPECT_EQ(result.out, "installed " + kStaged + ": " + kData + " is " + wordsB + "; " + pairA +
                            " is kept: business-install rollback makes it live again\n");
  EXPECT_EQ(reported(inspect()), "b");

  result = run({"rollback"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "rolled back: " + kData + " is " + wordsA + " again; " + pairB +
                            " is kept: business-install rollback makes it live again\n");
  EXPECT_EQ(reported(inspect()), "a");
  result = run({"status"});
  EXPECT_EQ(result.out, "live: " + kData + " is " + wordsA + "\nprevious: " + wordsB +
                            "; business-install rollback makes it live\n");
  // Only the installer's own files, none of them open to another user.
  for (const auto& [name, state] : testing::treeState(kInstallDir)) {
    if (S_ISLNK(state.mode)) continue;
    EXPECT_EQ(state.mode & 077, 0u) << name;
    EXPECT_EQ(state.owner, ::geteuid()) << name;
  }
}

// The statuses that --help lists, as the manual page's EXIT STATUS lists them: neither lists
// one that the other leaves out.
TEST(InstallHelpTest, ListsTheExitStatusesOfTheManualPage) {
  const auto statuses = [](const std::string& text, const std::string& from, const std::string& to,
                           const std::string& prefix) {
    std::vector<std::string> found;
    const std::size_t begin = text.find(from);
    const std::size_t end = text.find(to, begin);
    std::size_t at = begin;
    while (at != std::string::npos && at < end) {
      const std::size_t line = text.find('\n', at);
      const std::string row = text.substr(at, line - at);
      if (row.starts_with(prefix)) {
        const std::string rest = row.substr(prefix.size());
        const std::string status = rest.substr(0, rest.find_first_not_of("0123456789"));
        if (!status.empty()) found.push_back(status);  // not a continued row
      }
      at = line == std::string::npos ? line : line + 1;
    }
    return found;
  };
  const ProcessResult help = runProgram(kInstaller, {"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  const Bytes page = testing::readFile(BUSINESS_INSTALL_MAN);
  const std::string manual(page.begin(), page.end());
  const std::vector<std::string> listed = statuses(help.out, "exit status:\n", "\n\n", "  ");
  const std::vector<std::string> documented =
      statuses(manual, ".Sh EXIT STATUS", ".Sh EXAMPLES", ".It ");
  ASSERT_FALSE(documented.empty());
  EXPECT_EQ(listed, documented) << help.out;
}

TEST_F(InstallE2eTest, RefusalsChangeNothing) {
  const auto none = [] {};
  std::vector<Refusal> cases = {
      {"no operand", none, {}, 64, "STAGED_DIR, rollback or status is missing"},
      {"two operands", none, {kStaged, kStaged}, 64, "one STAGED_DIR is installed at a time"},
      {"an unknown option", none, {"--force"}, 64, "unknown option --force"},
      {"the data directory", none, {kData}, 64, kData + ": is the data directory"},
      {"the data directory's parent", none, {kParent}, 64, kParent + ": holds the data directory"},
      {"the install directory",
       none,
       {kInstallDir},
       64,
       kInstallDir + ": is the install directory"},
      {"the live pair by its own path",
       none,
       {kInstallDir + "/current"},
       64,
       kInstallDir + "/current: is the data directory"},
      {"no such directory", none, {kStaged}, 66, kStaged + ": there is no such directory"},
      {"a file",
       [] { testing::writeFile(kStaged, asBytes("x")); },
       {kStaged},
       66,
       kStaged + ": is a regular file, not a directory"},
      {"no key file",
       [] {
         stage(kStaged, pairA_);
         ASSERT_EQ(::unlink((kStaged + "/.key").c_str()), 0);
       },
       {kStaged},
       66,
       kStaged + "/.key: there is no such file"},
      {"a FIFO for a store",
       [] {
         stage(kStaged, pairA_);
         ASSERT_EQ(::unlink((kStaged + "/records.bin").c_str()), 0);
         ASSERT_EQ(::mkfifo((kStaged + "/records.bin").c_str(), 0644), 0);
       },
       {kStaged},
       66,
       kStaged + "/records.bin: is a FIFO"},
      {"a store under another key",
       [] {
         stage(kStaged, pairA_);
         testing::writeFile(kStaged + "/records.bin", pairB_.records, 0644);
       },
       {kStaged},
       65,
       kStaged + "/records.bin: slot 0 does not open under the business key of"},
      {"a key file that is no key file",
       [] {
         stage(kStaged, pairA_);
         testing::writeFile(kStaged + "/.key", pairA_.records, 0644);
       },
       {kStaged},
       65,
       kStaged + "/.key: is a sealed record store, not a business key file"},
      {"a rollback with no previous pair",
       none,
       {"rollback"},
       69,
       kInstallDir + "/previous: there is none"},
      {"a lock file that another user could open",
       [] { ASSERT_EQ(::chmod((kInstallDir + "/lock").c_str(), 0644), 0); },
       {"status"},
       73,
       kInstallDir + "/lock: is not a regular file that only"},
  };
  if (::geteuid() == 0) {
    // The installer's user is the install directory's owner: here the test's, on a device system.
    cases.push_back({"the wrong user",
                     [] {
                       stage(kStaged, pairA_);
                       ASSERT_EQ(::chown(kInstallDir.c_str(), 65534, 65534), 0);
                     },
                     {kStaged},
                     77,
                     kInstallDir +
                         ": belongs to nobody, and business-install runs as its owner, "
                         "not as root: su nobody " +
                         kInstaller + " " + kStaged + "\n"});
  }
  // nobody reaches the install directory's status only where every folder above it lets others
  // search it (a checkout under a 0700 directory, as mktemp makes them, does not).
  if (::geteuid() == 0 && testing::fileExists("/usr/bin/setpriv") && othersCanSearchTo(kParent)) {
    // A user who may not even open the install directory (0700, another owner's) is told the
    // command to use too, before the staged directory is looked at.
    for (const std::string& operand : {kStaged, std::string("status")}) {
      cases.push_back({"another user who cannot open the install directory",
                       [] { stage(kStaged, pairA_); },
                       {operand},
                       77,
                       kInstallDir +
                           ": belongs to root, and business-install runs as its owner, not as "
                           "nobody: su root " +
                           kInstaller + " " + operand + "\n",
                       true});
    }
  }
  expectRefusals(cases);
}

// The swap race: inspectors run in a loop while installs and rollbacks alternate between two
// pairs. Every inspection must exit 0 with the report of one pair or the other.
TEST_F(InstallE2eTest, InspectionsDuringInstallsAndRollbacksSeeOnePairOrTheOther) {
#if defined(BUSINESS_TESTS_EMULATED)
  constexpr int kRounds = 30;
#else
  constexpr int kRounds = 200;
#endif
  stage(kParent + "/a", pairA_);
  stage(kParent + "/b", pairB_);
  ASSERT_EQ(install(kParent + "/a").status, 0);
  struct Loop {
    std::size_t runs = 0;
    std::size_t failures = 0;
    std::string firstFailure;
  };
  std::atomic<bool> switching{true};
  const auto loop = [&switching](Loop* counts) {
    while (switching.load()) {
      const std::string seen = reported(inspect());
      ++counts->runs;
      if (seen != "a" && seen != "b" && counts->failures++ == 0) counts->firstFailure = seen;
    }
  };
  Loop inspectors[2];
  std::vector<std::thread> threads;
  for (Loop& counts : inspectors) threads.emplace_back(loop, &counts);
  // Each round installs the other pair, then rolls back twice: three switches.
  int installs = 0;
  int rollbacks = 0;
  int failedRuns = 0;
  for (int i = 0; i < kRounds; ++i) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{kParent + (i % 2 == 0 ? "/b" : "/a")},
          std::vector<std::string>{"rollback"}, std::vector<std::string>{"rollback"}}) {
      const ProcessResult result = run(arguments);
      ++(arguments.front() == "rollback" ? rollbacks : installs);
      if (result.status != 0 && failedRuns++ == 0) ADD_FAILURE() << result.err;
    }
  }
  switching = false;
  for (std::thread& thread : threads) thread.join();

  const std::size_t runs = inspectors[0].runs + inspectors[1].runs;
  const std::size_t failures = inspectors[0].failures + inspectors[1].failures;
  std::printf("%d installs, %d rollbacks: %zu inspections, %zu failed\n", installs, rollbacks, runs,
              failures);
  RecordProperty("installs", installs);
  RecordProperty("rollbacks", rollbacks);
  RecordProperty("inspections", static_cast<int>(runs));
  RecordProperty("inspection_failures", static_cast<int>(failures));
  EXPECT_EQ(failedRuns, 0);
  EXPECT_GT(runs, static_cast<std::size_t>(kRounds));
  EXPECT_EQ(failures, 0u) << inspectors[0].firstFailure << inspectors[1].firstFailure;
  EXPECT_EQ(reported(inspect()), kRounds % 2 == 0 ? "a" : "b");
}

// A staging writer that keeps rewriting the staged store in place, between the stores of B and
// B2 (both under B's key, so that a mixture of their slots may still inspect), while installs
// run: whatever an install says it installed is what the inspector then reads, and its bytes
// are the copy's, which nobody else can change.
TEST_F(InstallE2eTest, AWriterChangingTheStagedFilesCannotChangeWhatIsInstalled) {
#if defined(BUSINESS_TESTS_EMULATED)
  constexpr int kInstalls = 20;
#else
  constexpr int kInstalls = 100;
#endif
  stage(kStaged, pairB_);
  std::atomic<bool> writing{true};
  std::size_t writes = 0;
  std::thread writer([&] {
    const UniqueFd fd(::open((kStaged + "/records.bin").c_str(), O_WRONLY | O_CLOEXEC));
    const Bytes* stores[] = {&pairB_.records, &pairB2_.records};
    for (std::size_t i = 0; writing.load(); ++i) {
      const Bytes& store = *stores[i % 2];
      // Half a store at a time, so that the file is often a mixture of the two.
      const std::size_t half = store.size() / 2;
      const std::size_t offset = (i / 2) % 2 == 0 ? 0 : half;
      if (::pwrite(fd.get(), store.data() + offset, half, static_cast<off_t>(offset)) < 0) break;
      ++writes;
    }
  });
  int installed = 0;
  int refused = 0;
  for (int i = 0; i < kInstalls; ++i) {
    const ProcessResult result = install();
    const ProcessResult status = run({"status"});
    const ProcessResult seen = inspect();
    ASSERT_EQ(seen.status, result.status == 0 || installed > 0 ? 0 : 2) << result.err;
    if (result.status != 0) {
      ++refused;
      EXPECT_EQ(lineCount(result.err), 1u) << result.err;
      continue;
    }
    ++installed;
    // The line names the live pair by what its check found, and status finds the same in it.
    const std::string live = linkOf(kInstallDir + "/current");
    const std::size_t records =
        static_cast<std::size_t>(std::count(seen.out.begin(), seen.out.end(), '\n') - 1);
    const std::string words = live + " (" + std::to_string(records) +
                              (records == 1 ? " active record" : " active records") +
                              ", business key ID " + pairB_.keyId + ")";
    EXPECT_NE(result.out.find(words), std::string::npos) << result.out << seen.out;
    EXPECT_NE(status.out.find("live: " + kData + " is " + words), std::string::npos) << status.out;
  }
  writing = false;
  writer.join();
  std::printf(
      "%d installs while the staged store was rewritten %zu times: %d installed, %d "
      "refused\n",
      kInstalls, writes, installed, refused);
  EXPECT_GT(installed, 0);
}

// A writer that opened the staged store before the install, as the user who pushed it may, and
// writes through that descriptor once the install is done: the live pair does not change.
TEST_F(InstallE2eTest, ADescriptorHeldOpenCannotChangeTheInstalledPair) {
  stage(kStaged, pairB_);
  const UniqueFd held(::open((kStaged + "/records.bin").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(held.valid());
  ASSERT_EQ(install().status, 0);
  const Bytes installed = testing::readFile(kData + "/records.bin");
  ASSERT_EQ(::pwrite(held.get(), pairB2_.records.data(), pairB2_.records.size(), 0),
            static_cast<ssize_t>(pairB2_.records.size()));
  EXPECT_EQ(testing::readFile(kStaged + "/records.bin"), pairB2_.records);
  EXPECT_EQ(reported(inspect()), "b");
  EXPECT_EQ(testing::readFile(kData + "/records.bin"), installed);
}

// The installer stopped dead after longer and longer delays, its syncs slowed so that the kills
// fall between its steps: the live pair is the old one or the new one, whole; status says which;
// and the next run completes the command, leaving nothing of the killed one.
TEST_F(InstallE2eTest, KilledAtAnyMomentLeavesOnePairLive) {
  for (const bool rollback : {false, true}) {
    SCOPED_TRACE(rollback ? "rollback" : "install");
    int killedBefore = 0;
    int killedAfter = 0;
    bool completed = false;
    for (int delay = 0; !completed && delay < 200 * kStepMilliseconds; delay += kStepMilliseconds) {
      SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
      SetUp();
      stage(kParent + "/a", pairA_);
      stage(kStaged, pairB_);
      ASSERT_EQ(install(kParent + "/a").status, 0);
      if (rollback) {
        ASSERT_EQ(install().status, 0);
      }
      const std::string after = rollback ? "a" : "b";
      StartedProgram command({.program = kInstaller,
                              .arguments = {rollback ? "rollback" : kStaged},
                              .environment = {kSlowSync}});
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      completed = command.finished();
      command.signal(SIGKILL);
      const ProcessResult result = command.wait();
      const std::string live = reported(inspect());
      ASSERT_TRUE(live == "a" || live == "b") << live;
      const ProcessResult status = run({"status"});
      const Pair& livePair = live == "a" ? pairA_ : pairB_;
      EXPECT_NE(status.out.find("live: " + kData + " is " + linkOf(kInstallDir + "/current") +
                                " (" + (live == "a" ? "3 active records" : "1 active record") +
                                ", business key ID " + livePair.keyId + ")"),
                std::string::npos)
          << status.out;
      if (result.signal == SIGKILL) ++(live == after ? killedAfter : killedBefore);
      if (live != after) {
        ASSERT_EQ(run({rollback ? "rollback" : kStaged}).status, 0);
      }
      EXPECT_EQ(reported(inspect()), after);
      ASSERT_EQ(install().status, 0);  // removes what the killed run left
      const auto entries = testing::treeState(kInstallDir);
      // The directory, the lock, the two links, and the two pairs with their files.
      EXPECT_EQ(entries.size(), 1u + 1u + 2u + 2u * 3u);
    }
    std::printf("%s: kills before the switch: %d, after it: %d\n",
                rollback ? "rollback" : "install", killedBefore, killedAfter);
    EXPECT_TRUE(completed) << "the command never finished";
    EXPECT_GT(killedBefore + killedAfter, 0);
  }
}

// SIGINT, SIGTERM or SIGHUP during an install: before the switch the install is called off and
// says so, changing nothing; after it, the run finishes and says that the new pair is live.
// Either way the run then ends by the signal.
TEST_F(InstallE2eTest, AnInterruptCallsTheInstallOffOrLetsItFinish) {
  int calledOff = 0;
  int finished = 0;
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int step = 0; step < 45; ++step) {
    const int delay = step * kStepMilliseconds;
    for (const int signal : {kSignals[step % 3]}) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(delay) + " ms");
      SetUp();
      stage(kParent + "/a", pairA_);
      stage(kStaged, pairB_);
      ASSERT_EQ(install(kParent + "/a").status, 0);
      StartedProgram command(
          {.program = kInstaller, .arguments = {kStaged}, .environment = {kSlowSync}});
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      command.signal(signal);
      const ProcessResult result = command.wait();
      const std::string live = reported(inspect());
      if (result.signal != signal) {
        EXPECT_EQ(result.status, 0) << result.err;  // done before the signal came
        EXPECT_EQ(live, "b");
      } else if (result.err.find("was called off") != std::string::npos) {
        ++calledOff;
        EXPECT_EQ(result.err, "business-install: " + kStaged + ": interrupted by " +
                                  (signal == SIGINT    ? "SIGINT"
                                   : signal == SIGTERM ? "SIGTERM"
                                                       : "SIGHUP") +
                                  " before the new pair was made live, so the run was called "
                                  "off; nothing changed\n");
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(live, "a");
        EXPECT_EQ(testing::entriesStartingWith(kInstallDir, "new-").size(), 0u);
      } else if (!result.err.empty()) {
        ++finished;
        EXPECT_TRUE(result.out.starts_with("installed " + kStaged)) << result.out;
        EXPECT_NE(result.err.find(" was made live, so the run finished; it stays live\n"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(live, "b");
      } else if (result.out.empty()) {
        EXPECT_EQ(live, "a");  // the signal came before the installer held it back
      } else {
        // It came once the run had written its report, while it let the signals go again.
        EXPECT_TRUE(result.out.starts_with("installed " + kStaged)) << result.out;
        EXPECT_EQ(live, "b");
      }
    }
  }
  std::printf("interrupts: %d called an install off, %d let it finish\n", calledOff, finished);
  EXPECT_GT(calledOff, 0);
  EXPECT_GT(finished, 0);
}

// Another process that holds the lock makes an install wait, saying for what; an interrupt then
// calls it off; once the lock is released the install goes on.
TEST_F(InstallE2eTest, AnInstallWaitsForTheLockAndCanBeCalledOffMeanwhile) {
  stage(kParent + "/a", pairA_);
  ASSERT_EQ(install(kParent + "/a").status, 0);
  stage(kStaged, pairB_);
  const std::string lockPath = kInstallDir + "/lock";
  UniqueFd lock(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  const std::string waiting =
      "business-install: waiting for " + lockPath + ", which another process holds locked\n";
  {
    StartedProgram interrupted({.program = kInstaller, .arguments = {kStaged}});
    EXPECT_EQ(interrupted.readErrorLine(), waiting);
    interrupted.signal(SIGINT);
    const ProcessResult result = interrupted.wait();
    EXPECT_EQ(result.signal, SIGINT);
    EXPECT_EQ(result.err, "business-install: " + kStaged +
                              ": interrupted by SIGINT before the new pair was made live, so the "
                              "run was called off; nothing changed\n");
  }
  StartedProgram waiter({.program = kInstaller, .arguments = {kStaged}});
  StartedProgram status({.program = kInstaller, .arguments = {"status"}});
  EXPECT_EQ(waiter.readErrorLine(), waiting);
  EXPECT_EQ(status.readErrorLine(), waiting);
  EXPECT_FALSE(waiter.finished());
  EXPECT_EQ(reported(inspect()), "a");
  lock.reset();
  const ProcessResult result = waiter.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(reported(inspect()), "b");
  EXPECT_EQ(status.wait().status, 0);
}

// A signal that comes while the installer exits, its report written and its static objects gone,
// still ends it with the line that says the new pair stays live.
TEST_F(InstallE2eTest, ASignalWhileTheInstallerExitsStillSaysWhatStays) {
  stage(kStaged, pairB_);
  const std::string mark = kParent + "/exit.mark";
  StartedProgram started({.program = kInstaller,
                          .arguments = {kStaged},
                          .environment = {kHeldExit, "BUSINESS_HELD_EXIT_MARK=" + mark}});
  for (int wait = 0; wait < 2000 && !testing::fileExists(mark); ++wait) ::usleep(5 * 1000);
  ASSERT_TRUE(testing::fileExists(mark)) << "the installer reached its exit";
  started.signal(SIGTERM);
  const ProcessResult result = started.wait();
  EXPECT_EQ(result.signal, SIGTERM) << result.err;
  EXPECT_TRUE(result.out.starts_with("installed " + kStaged)) << result.out;
  EXPECT_TRUE(result.err.starts_with("business-install: " + kInstallDir +
                                     ": interrupted by SIGTERM after pair-"))
      << result.err;
  EXPECT_TRUE(result.err.ends_with(" was made live, so the run finished; it stays live\n"))
      << result.err;
  EXPECT_EQ(reported(inspect()), "b");
}

// A signal that the installer was started with ignored (as nohup and a script's background jobs
// start it) stays ignored: sent while a run waits for the lock, where a held one calls the run
// off, it changes nothing, and each command completes once the lock is free.
TEST_F(InstallE2eTest, SignalsIgnoredAtTheStartStayIgnored) {
  const struct {
    const char* operand;  // nullptr: the staged directory
    std::string live;     // the pair the inspector reports afterwards
  } kRuns[] = {{nullptr, "b"}, {"rollback", "a"}, {"status", "b"}};
  for (const auto& run : kRuns) {
    const std::string operand = run.operand != nullptr ? run.operand : kStaged;
    SCOPED_TRACE(operand);
    SetUp();
    stage(kParent + "/a", pairA_);
    ASSERT_EQ(install(kParent + "/a").status, 0);
    stage(kStaged, pairB_);
    if (run.operand != nullptr) {
      ASSERT_EQ(install().status, 0);
    }
    UniqueFd lock(::open((kInstallDir + "/lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    testing::ProgramRun nohup{.program = kInstaller, .arguments = {operand}};
    nohup.ignoredSignals = {SIGHUP, SIGINT};
    StartedProgram started(nohup);
    EXPECT_EQ(started.readErrorLine(), "business-install: waiting for " + kInstallDir +
                                           "/lock, which another process holds locked\n");
    started.signal(SIGHUP);
    started.signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(started.finished()) << "it still waits for the lock";
    lock.reset();
    const ProcessResult result = started.wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(result.out.empty());
    EXPECT_EQ(reported(inspect()), run.live);
  }
}

}  // namespace
}  // namespace business
