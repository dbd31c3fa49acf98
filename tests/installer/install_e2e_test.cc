// Runs the real business-install and business-inspect, both built for a data directory in the
// build tree, on pairs made by the real business-provision (all three use the build's container
// key).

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
#include <thread>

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
const std::string kData = kParent + "/.business";
const std::string kStaged = kParent + "/.business.new";
const std::string kInstaller = BUSINESS_INSTALL_E2E;
const std::string kInspector = BUSINESS_INSPECT_INSTALL_E2E;
const std::string kProvision = BUSINESS_PROVISION;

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
constexpr char kManifestC[] = R"({"records": []})";

// A pair as business-provision makes it, with what the device says of it.
struct Pair {
  Bytes key;
  Bytes records;
  std::string report;  // business-inspect's output for it
  std::string keyId;
};

std::string runOrFail(const std::vector<std::string>& arguments) {
  const ProcessResult result = runProgram(kProvision, arguments);
  if (result.status != 0) {
    ADD_FAILURE() << "business-provision failed: " << result.err;
  }
  return result.out;
}

Pair makePair(const testing::TempDir& scratch, const std::string& name, std::string_view manifest) {
  const std::string key = scratch.file(name + ".key");
  const std::string records = scratch.file(name + ".bin");
  const std::string manifestPath = scratch.file(name + ".json");
  testing::writeFile(manifestPath, asBytes(manifest));
  runOrFail({"create-key", key});
  runOrFail({"seal", key, manifestPath, records});
  std::string keyId = runOrFail({"key-id", key});  // "business key ID <16 digits>\n"
  keyId = keyId.substr(keyId.rfind(' ') + 1, 16);
  return {testing::readFile(key), testing::readFile(records), runOrFail({"inspect", key, records}),
          keyId};
}

// Writes |pair| into the new directory |path|, with the modes a plain copy might leave.
void stage(const std::string& path, const Pair& pair, mode_t fileMode = 0644) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
  testing::writeFile(path + "/.key", pair.key, fileMode);
  testing::writeFile(path + "/records.bin", pair.records, fileMode);
}

ProcessResult install(const std::string& staged = kStaged) {
  return runProgram(kInstaller, {staged});
}
ProcessResult inspect() { return runProgram(kInspector, {}); }

std::size_t lineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class InstallE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = std::make_unique<testing::TempDir>();
    pairA_ = makePair(*scratch_, "a", kManifestA);
    pairB_ = makePair(*scratch_, "b", kManifestB);
    pairC_ = makePair(*scratch_, "c", kManifestC);
  }
  static void TearDownTestSuite() { scratch_.reset(); }

  void SetUp() override {
    if (testing::fileExists(kParent)) testing::removeTree(kParent);
    ASSERT_EQ(::mkdir(kParent.c_str(), 0755), 0);
  }

  // The pair the inspector reports, by which of the two it is: "a", "b", or what it printed.
  static std::string reported(const ProcessResult& result) {
    if (result.status == 0 && result.out == pairA_.report) return "a";
    if (result.status == 0 && result.out == pairB_.report) return "b";
    return "status " + std::to_string(result.status) + ": " + result.out;
  }

  // Which pair |directory| holds, by its key file: "a", "b", "" for none.
  static std::string pairIn(const std::string& directory) {
    if (!testing::fileExists(directory + "/.key")) return "";
    const Bytes key = testing::readFile(directory + "/.key");
    if (key == pairA_.key) return "a";
    if (key == pairB_.key) return "b";
    return key == pairC_.key ? "c" : "?";
  }

  static std::unique_ptr<testing::TempDir> scratch_;
  static Pair pairA_;
  static Pair pairB_;
  static Pair pairC_;
};

std::unique_ptr<testing::TempDir> InstallE2eTest::scratch_;
Pair InstallE2eTest::pairA_;
Pair InstallE2eTest::pairB_;
Pair InstallE2eTest::pairC_;

TEST_F(InstallE2eTest, FirstInstallThenAnotherPairThenRollback) {
  stage(kStaged, pairA_);
  ProcessResult result = install();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "installed " + kStaged + " as " + kData +
                            ": 3 active records, business key ID " + pairA_.keyId +
                            "; there was no " + kData +
                            " before, so there is nothing to go back to\n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(testing::fileExists(kStaged));
  EXPECT_EQ(reported(inspect()), "a");
  const auto installed = testing::treeState(kData);
  EXPECT_EQ(installed.at("").mode, S_IFDIR | 0700);
  for (const char* file : {".key", "records.bin"}) {
    EXPECT_EQ(installed.at(file).mode, S_IFREG | 0600) << file;
    EXPECT_EQ(installed.at(file).owner, ::getuid()) << file;
    EXPECT_EQ(installed.at(file).group, ::getgid()) << file;
  }
  EXPECT_EQ(installed.size(), 3u);

  // A key rotation: the new key and its store in one step.
  stage(kStaged, pairB_);
  result = install();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "installed " + kStaged + " as " + kData +
                            ": 1 active record, business key ID " + pairB_.keyId + "; what " +
                            kData + " held before is now in " + kStaged + ": business-install " +
                            kStaged + " again puts it back\n");
  EXPECT_EQ(reported(inspect()), "b");
  EXPECT_EQ(pairIn(kStaged), "a");
  EXPECT_EQ(testing::treeState(kStaged), installed);

  // The rollback is the same command.
  ASSERT_EQ(install().status, 0);
  EXPECT_EQ(reported(inspect()), "a");
  EXPECT_EQ(pairIn(kStaged), "b");
}

// The installation as the guide has it: the operator's tool stages each pair, the installer takes
// it; a key rotation and the rollback, with the inspector reporting a whole pair after each.
TEST_F(InstallE2eTest, WhatTheToolStagesInstallsAsItIs) {
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    const ProcessResult staged =
        runProgram(kProvision, {"stage", scratch_->file(std::string(name) + ".key"),
                                scratch_->file(std::string(name) + ".bin"), kStaged});
    ASSERT_EQ(staged.status, 0) << staged.err;
    const ProcessResult installed = install();
    ASSERT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(reported(inspect()), name);
    // Both name the key by the same ID.
    EXPECT_NE(staged.out.find("business key ID " + (*name == 'a' ? pairA_ : pairB_).keyId),
              std::string::npos)
        << staged.out;
    EXPECT_NE(installed.out.find("business key ID " + (*name == 'a' ? pairA_ : pairB_).keyId),
              std::string::npos)
        << installed.out;
    if (*name == 'b') {
      EXPECT_EQ(install().status, 0);
      EXPECT_EQ(reported(inspect()), "a");
    } else {
      ASSERT_FALSE(testing::fileExists(kStaged));
    }
  }
}

// Files of the new pair get the owner and group of the data directory they replace.
TEST_F(InstallE2eTest, ThePairTakesTheDataDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  stage(kData, pairA_, 0600);
  ASSERT_EQ(::chown(kData.c_str(), 4321, 4322), 0);
  stage(kStaged, pairB_);
  ASSERT_EQ(install().status, 0);
  for (const auto& [name, state] : testing::treeState(kData)) {
    EXPECT_EQ(state.owner, 4321u) << name;
    EXPECT_EQ(state.group, 4322u) << name;
  }
  EXPECT_EQ(reported(inspect()), "b");
}

// Every refusal: one line on standard error naming the file, nothing on standard output, and
// every file under the data directory's parent as it was, modes and owners included.
TEST_F(InstallE2eTest, RefusalsChangeNothing) {
  const auto mismatched = [] {
    stage(kStaged, pairA_);
    testing::writeFile(kStaged + "/records.bin", pairB_.records, 0644);
  };
  const auto damagedSlot5 = [] {
    stage(kStaged, pairA_);
    Bytes records = pairA_.records;
    records[5 * 512 + 100] ^= 1;
    testing::writeFile(kStaged + "/records.bin", records, 0644);
  };
  const auto linked = [](const char* file) {
    return [file] {
      stage(kParent + "/real", pairA_);
      ASSERT_EQ(::mkdir(kStaged.c_str(), 0755), 0);
      const std::string other = std::string(file) == ".key" ? "records.bin" : ".key";
      testing::writeFile(kStaged + "/" + other, testing::readFile(kParent + "/real/" + other));
      ASSERT_EQ(::symlink((kParent + "/real/" + file).c_str(), (kStaged + "/" + file).c_str()), 0);
    };
  };
  const auto missing = [](const char* file) {
    return [file] {
      stage(kStaged, pairA_);
      ASSERT_EQ(::unlink((kStaged + "/" + file).c_str()), 0);
    };
  };
  const std::function<void()> nothing = [] {};
  const struct {
    const char* name;
    std::function<void()> setUp;
    std::vector<std::string> arguments;
    int status;
    std::string words;  // the start of the line after the program's name
  } kCases[] = {
      {"no operand", nothing, {}, 64, "STAGED_DIR is missing"},
      {"two operands", nothing, {kStaged, kStaged}, 64, "one STAGED_DIR is installed at a time"},
      {"an unknown option", nothing, {"--force", kStaged}, 64, "unknown option --force"},
      {"no staged directory", nothing, {kStaged}, 66, kStaged + ": there is no such directory"},
      {"the root", nothing, {"/"}, 64, "/: names no directory"},
      {"a regular file",
       [] { testing::writeFile(kStaged, asBytes("x")); },
       {kStaged},
       66,
       kStaged + ": is a regular file, not a directory"},
      {"a symbolic link to a staged directory",
       [] {
         stage(kParent + "/real", pairA_);
         ASSERT_EQ(::symlink("real", kStaged.c_str()), 0);
       },
       {kStaged},
       66,
       kStaged + ": is a symbolic link"},
      {"the data directory itself",
       [] { stage(kData, pairA_); },
       {kData},
       64,
       kData + ": is the data directory itself"},
      {"the data directory by another name",
       [] { stage(kData, pairA_); },
       {kParent + "/./.business/"},
       64,
       kParent + "/./.business/: is the data directory itself"},
      {"a directory inside the data directory",
       [] {
         stage(kData, pairB_, 0600);
         stage(kData + "/stage", pairA_);
       },
       {kData + "/stage"},
       64,
       kData + "/stage: lies inside the data directory " + kData},
      {"an empty directory",
       [] { ASSERT_EQ(::mkdir(kStaged.c_str(), 0755), 0); },
       {kStaged},
       66,
       kStaged + "/.key: there is no such file"},
      {"no key file", missing(".key"), {kStaged}, 66, kStaged + "/.key: there is no such file"},
      {"no record file",
       missing("records.bin"),
       {kStaged},
       66,
       kStaged + "/records.bin: there is no such file"},
      {"the key file a symbolic link",
       linked(".key"),
       {kStaged},
       66,
       kStaged + "/.key: is a symbolic link"},
      {"the record file a symbolic link",
       linked("records.bin"),
       {kStaged},
       66,
       kStaged + "/records.bin: is a symbolic link"},
      {"a third file",
       [] {
         stage(kStaged, pairA_);
         testing::writeFile(kStaged + "/notes.txt", asBytes("x"));
       },
       {kStaged},
       65,
       kStaged + ": holds notes.txt, which is no part of a pair"},
      {"a directory pushed into the old staged directory",
       [] {
         stage(kStaged, pairA_);
         stage(kStaged + "/stage", pairB_);
       },
       {kStaged},
       65,
       kStaged + ": holds stage, which is no part of a pair"},
      {"a key file that does not open",
       [] {
         stage(kStaged, pairA_);
         Bytes key = pairA_.key;
         key.back() ^= 1;
         testing::writeFile(kStaged + "/.key", key, 0644);
       },
       {kStaged},
       65,
       kStaged + "/.key: does not open under this build's container key"},
      {"a store of another key",
       mismatched,
       {kStaged},
       65,
       kStaged + "/records.bin: slot 0 does not open under the business key of " + kStaged +
           "/.key (business key ID " + pairA_.keyId + ")"},
      {"a damaged slot",
       damagedSlot5,
       {kStaged},
       65,
       kStaged + "/records.bin: slot 5 does not open under the business key of"},
      {"a store of the wrong size",
       [] {
         stage(kStaged, pairA_);
         testing::writeFile(kStaged + "/records.bin",
                            ByteView(pairA_.records).first(pairA_.records.size() - 1), 0644);
       },
       {kStaged},
       65,
       kStaged + "/records.bin: is 65535 bytes, not a record store"},
      {"the data directory a symbolic link",
       [] {
         stage(kParent + "/real", pairB_);
         ASSERT_EQ(::symlink("real", kData.c_str()), 0);
         stage(kStaged, pairA_);
       },
       {kStaged},
       73,
       kData + ": is a symbolic link, not a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.setUp();
    // Beside every case the data directory holds pair B, except where the case makes its own.
    if (!testing::fileExists(kData)) stage(kData, pairB_, 0600);
    const auto before = testing::treeState(kParent);
    const ProcessResult result = runProgram(kInstaller, c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lineCount(result.err), 1u) << result.err;
    EXPECT_TRUE(result.err.starts_with("business-install: " + c.words)) << result.err;
    EXPECT_EQ(testing::treeState(kParent), before);
  }
}

// A staged directory elsewhere than on the data directory's file system cannot be exchanged
// with it; the installer says so before anything changes.
TEST_F(InstallE2eTest, AStagedDirectoryOnAnotherFileSystemIsRefused) {
  struct stat here {};
  ASSERT_EQ(::stat(kParent.c_str(), &here), 0);
  std::string elsewhere;
  for (const std::string& base : {testing::scratchDirectoryBase(), std::string("/dev/shm")}) {
    struct stat there {};
    if (::stat(base.c_str(), &there) == 0 && there.st_dev != here.st_dev) {
      elsewhere = base + "/business-install-test-XXXXXX";
      break;
    }
  }
  if (elsewhere.empty()) GTEST_SKIP() << "no scratch directory on another file system";
  ASSERT_NE(::mkdtemp(elsewhere.data()), nullptr);
  const std::unique_ptr<const std::string, void (*)(const std::string*)> removal(
      &elsewhere, [](const std::string* path) { testing::removeTree(*path); });
  const std::string staged = elsewhere + "/stage";
  stage(staged, pairA_);
  stage(kData, pairB_, 0600);
  const auto before = testing::treeState(kParent);
  const auto stagedBefore = testing::treeState(staged);
  const ProcessResult result = install(staged);
  EXPECT_EQ(result.status, 73);
  EXPECT_EQ(result.err, "business-install: " + staged + ": is on another file system than " +
                            kParent +
                            ", so it cannot take the data directory's place in one step; push it "
                            "to " +
                            kData + ".new instead\n");
  EXPECT_EQ(testing::treeState(kParent), before);
  EXPECT_EQ(testing::treeState(staged), stagedBefore);
}

// Two installs started while a third party holds the lock both wait, say so, and then run one
// after the other: every pair is still somewhere, and the data directory holds the one that
// came last. With no data directory yet the first of them renames its pair into place and the
// second exchanges its own with it.
TEST_F(InstallE2eTest, TwoInstallsAtOnceRunOneAfterTheOther) {
  for (const bool withDataDirectory : {true, false}) {
    SCOPED_TRACE(withDataDirectory ? "over a data directory" : "first install");
    SetUp();
    if (withDataDirectory) stage(kData, pairC_, 0600);
    const std::string first = kParent + "/stage-a";
    const std::string second = kParent + "/stage-b";
    stage(first, pairA_);
    stage(second, pairB_);
    UniqueFd lock(::open(kParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    StartedProgram installA({.program = kInstaller, .arguments = {first}});
    StartedProgram installB({.program = kInstaller, .arguments = {second}});
    const std::string waiting = "business-install: waiting for the lock on " + kParent +
                                ", held by another run of business-install\n";
    EXPECT_EQ(installA.readErrorLine(), waiting);
    EXPECT_EQ(installB.readErrorLine(), waiting);
    EXPECT_FALSE(installA.finished());
    EXPECT_FALSE(installB.finished());
    EXPECT_EQ(pairIn(kData), withDataDirectory ? "c" : "");
    lock.reset();
    const ProcessResult a = installA.wait();
    const ProcessResult b = installB.wait();
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(b.err, "");

    std::vector<std::string> found = {pairIn(kData), pairIn(first), pairIn(second)};
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (withDataDirectory ? std::vector<std::string>{"a", "b", "c"}
                                        : std::vector<std::string>{"", "a", "b"}));
    EXPECT_EQ(reported(inspect()), pairIn(kData));
  }
}

// The installer stopped dead after longer and longer delays, its syncs slowed so that the kills
// fall between its steps (checks, modes, syncs, the exchange, the parent's sync): the data
// directory holds the old pair or the new one, whole, and the staged directory the other.
TEST_F(InstallE2eTest, KilledAtAnyMomentLeavesOnePairInPlace) {
#if defined(BUSINESS_TESTS_EMULATED)
  // For the emulated program's loader only; the emulator's own would refuse a foreign library.
  const std::string preload = "QEMU_SET_ENV=LD_PRELOAD=" BUSINESS_SLOW_SYNC;
  constexpr int kStepMilliseconds = 10;
#else
  const std::string preload = "LD_PRELOAD=" BUSINESS_SLOW_SYNC;
  constexpr int kStepMilliseconds = 4;
#endif
  int killedBefore = 0;
  int killedAfter = 0;
  bool completed = false;
  for (int delay = 0; !completed && delay < 200 * kStepMilliseconds; delay += kStepMilliseconds) {
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    SetUp();
    stage(kData, pairA_, 0600);
    stage(kStaged, pairB_);
    StartedProgram installer(
        {.program = kInstaller, .arguments = {kStaged}, .environment = {preload}});
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    completed = installer.finished();
    installer.signal(SIGKILL);
    const ProcessResult result = installer.wait();
    const std::string data = reported(inspect());
    ASSERT_TRUE(data == "a" || data == "b") << data;
    EXPECT_EQ(pairIn(kStaged), data == "a" ? "b" : "a");
    EXPECT_EQ(
        reported(runProgram(kProvision, {"inspect", kStaged + "/.key", kStaged + "/records.bin"})),
        data == "a" ? "b" : "a");
    if (result.signal == SIGKILL) ++(data == "a" ? killedBefore : killedAfter);
  }
  std::printf("kills before the exchange: %d, after it: %d\n", killedBefore, killedAfter);
  EXPECT_TRUE(completed) << "the install never finished";
  EXPECT_GT(killedBefore, 0);
  EXPECT_GT(killedAfter, 0);
}

// The swap race: inspectors run in a loop while installs alternate two pairs, exchanging the
// data directory with the staged one each time. Every inspection must see one pair or the
// other, whole. The same loop of business-provision inspect on the two paths, which opens each
// file by its path as the inspector did before, is counted beside it: between its two opens an
// exchange hands it the key of one pair and the store of the other, which it refuses.
TEST_F(InstallE2eTest, InspectionsDuringInstallsSeeOnePairOrTheOther) {
#if defined(BUSINESS_TESTS_EMULATED)
  constexpr int kInstalls = 60;
#else
  constexpr int kInstalls = 400;
#endif
  stage(kData, pairA_, 0600);
  stage(kStaged, pairB_);
  struct Loop {
    std::size_t runs = 0;
    std::size_t failures = 0;
    std::string firstFailure;
  };
  std::atomic<bool> installing{true};
  const auto loop = [&installing](Loop* counts, const std::function<ProcessResult()>& run) {
    while (installing.load()) {
      const std::string seen = reported(run());
      ++counts->runs;
      if (seen != "a" && seen != "b" && counts->failures++ == 0) counts->firstFailure = seen;
    }
  };
  Loop inspectors[2];
  Loop byPath;
  std::vector<std::thread> threads;
  for (Loop& counts : inspectors) threads.emplace_back(loop, &counts, inspect);
  threads.emplace_back(loop, &byPath, [] {
    return runProgram(kProvision, {"inspect", kData + "/.key", kData + "/records.bin"});
  });
  int failedInstalls = 0;
  for (int i = 0; i < kInstalls; ++i) {
    const ProcessResult result = install();
    if (result.status != 0 && failedInstalls++ == 0) ADD_FAILURE() << result.err;
  }
  installing = false;
  for (std::thread& thread : threads) thread.join();

  const std::size_t runs = inspectors[0].runs + inspectors[1].runs;
  const std::size_t failures = inspectors[0].failures + inspectors[1].failures;
  std::printf(
      "%d installs: business-inspect %zu inspections, %zu failed; by path (business-provision "
      "inspect) %zu inspections, %zu failed\n",
      kInstalls, runs, failures, byPath.runs, byPath.failures);
  RecordProperty("installs", kInstalls);
  RecordProperty("inspections", static_cast<int>(runs));
  RecordProperty("inspection_failures", static_cast<int>(failures));
  RecordProperty("by_path_inspections", static_cast<int>(byPath.runs));
  RecordProperty("by_path_failures", static_cast<int>(byPath.failures));
  EXPECT_EQ(failedInstalls, 0);
  EXPECT_GT(runs, 0u);
  EXPECT_EQ(failures, 0u) << inspectors[0].firstFailure << inspectors[1].firstFailure;
  EXPECT_EQ(pairIn(kData), kInstalls % 2 == 0 ? "a" : "b");
}

}  // namespace
}  // namespace business
