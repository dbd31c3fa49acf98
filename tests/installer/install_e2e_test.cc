// Runs the real business-install and business-inspect, both built for a data directory in the
// build tree, on pairs made by the real business-provision (all three use the build's container
// key).

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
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

// An unprivileged user that exists on every system the tests run on, and a user and a group
// that no passwd or group entry names.
constexpr uid_t kNobody = 65534;
constexpr uid_t kUnnamed = 4321;
constexpr gid_t kUnnamedGroup = 4322;

// Users and groups as the installer names them: by name where the system has one.
std::string userName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "user " + std::to_string(uid);
}
std::string groupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return "group " + (entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid));
}

void changeOwner(const std::string& path, uid_t owner, gid_t group = static_cast<gid_t>(-1)) {
  ASSERT_EQ(::lchown(path.c_str(), owner, group), 0) << path;
}
void changeMode(const std::string& path, mode_t mode) {
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A refusal: what the case sets up, the installer's operands, its status and the start of its
// one line on standard error after the program's name (the whole line when it ends in a line
// feed).
struct Refusal {
  const char* name;
  std::function<void()> setUp;
  std::vector<std::string> arguments;
  int status;
  std::string words;
};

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

  // Runs every case with a fresh parent: one line on standard error naming the file, nothing on
  // standard output, and every file under the data directory's parent as it was, modes and
  // owners included.
  void expectRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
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

// Files of the new pair get the owner and group of the data directory they replace. The old
// pair, left in the staged directory with that owner, goes back by the same command: the data
// directory's owner is trusted with the directory of a rollback.
TEST_F(InstallE2eTest, ThePairTakesTheDataDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  stage(kData, pairA_, 0600);
  for (const std::string& path : {kData, kData + "/.key", kData + "/records.bin"}) {
    changeOwner(path, kUnnamed, kUnnamedGroup);
  }
  stage(kStaged, pairB_);
  ProcessResult result = install();
  ASSERT_EQ(result.status, 0) << result.err;
  for (const auto& [name, state] : testing::treeState(kData)) {
    EXPECT_EQ(state.owner, kUnnamed) << name;
    EXPECT_EQ(state.group, kUnnamedGroup) << name;
  }
  EXPECT_EQ(reported(inspect()), "b");
  EXPECT_EQ(testing::treeState(kStaged).at("").owner, kUnnamed);

  result = install();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(reported(inspect()), "a");
  EXPECT_EQ(pairIn(kStaged), "b");
}

// The shapes of a staged directory that no other user could change, each installed: the
// installer's own (root's, as the tests run in CI), 0700 with files 0600, in a parent that
// only it can write; in a sticky parent that every user can write; beside a data directory
// whose group may write their parent. Then the guide's steps: a directory as adb push makes it,
// 0775, refused, and installed once chmod 0700 has run.
TEST_F(InstallE2eTest, WhatNoOtherUserCouldChangeIsInstalled) {
  const std::string privateDir = kParent + "/private";
  const std::string sticky = kParent + "/sticky";
  const struct {
    const char* name;
    std::function<void()> setUp;
    std::string staged;
  } kCases[] = {
      {"0700 in a parent only the installer can write",
       [&] {
         ASSERT_EQ(::mkdir(privateDir.c_str(), 0700), 0);
         stage(privateDir + "/stage", pairA_, 0600);
         changeMode(privateDir + "/stage", 0700);
       },
       privateDir + "/stage"},
      {"in a sticky parent every user can write",
       [&] {
         ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
         changeMode(sticky, 01777);
         stage(sticky + "/stage", pairA_);
       },
       sticky + "/stage"},
      {"beside the data directory, its group writing the parent",
       [] {
         changeMode(kParent, 0775);
         stage(kStaged, pairA_);
       },
       kStaged},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    stage(kData, pairB_, 0600);
    c.setUp();
    const ProcessResult result = install(c.staged);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with("installed " + c.staged + " as " + kData)) << result.out;
    EXPECT_EQ(reported(inspect()), "a");
    EXPECT_EQ(pairIn(c.staged), "b");
  }

  SetUp();
  stage(kData, pairB_, 0600);
  ASSERT_TRUE(runProgram(kProvision, {"stage", scratch_->file("a.key"), scratch_->file("a.bin"),
                                      kParent + "/host"})
                  .status == 0);
  // adb push makes the directory 0775 and its files with the host's modes, the pusher's own.
  ASSERT_EQ(::mkdir(kStaged.c_str(), 0700), 0);
  changeMode(kStaged, 0775);
  for (const char* file : {".key", "records.bin"}) {
    testing::writeFile(kStaged + "/" + file, testing::readFile(kParent + "/host/" + file));
    changeMode(kStaged + "/" + file, testing::fileMode(kParent + "/host/" + file));
  }
  ProcessResult result = install();
  EXPECT_EQ(result.status, 66);
  EXPECT_TRUE(result.err.starts_with("business-install: " + kStaged + ": can be written by "))
      << result.err;
  changeMode(kStaged, 0700);
  result = install();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(reported(inspect()), "a");
}

// Every refusal that needs no other user, each changing nothing (expectRefusals): among them
// what every user, or a group, could change between the check and the exchange.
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
  const std::string openDir = kParent + "/open";
  expectRefusals({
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
      // What another user could change between the check and the exchange, by its modes.
      {"a staged directory of mode 0777",
       [] {
         stage(kStaged, pairA_);
         changeMode(kStaged, 0777);
       },
       {kStaged},
       66,
       kStaged + ": can be written by " + groupName(::getgid()) +
           " and every user (mode 0777), so it could be changed between its check and the "
           "exchange; chmod 0700 " +
           kStaged + "\n"},
      {"a staged directory its group can write",
       [] {
         stage(kStaged, pairA_);
         changeMode(kStaged, 0775);
       },
       {kStaged},
       66,
       kStaged + ": can be written by " + groupName(::getgid()) + " (mode 0775)"},
      {"a record file every user can write",
       [] {
         stage(kStaged, pairA_);
         changeMode(kStaged + "/records.bin", 0646);
       },
       {kStaged},
       66,
       kStaged +
           "/records.bin: can be written by every user (mode 0646), so it could be changed "
           "between its check and the exchange; chmod 0600 " +
           kStaged + "/records.bin\n"},
      {"a hard-linked key file",
       [] {
         stage(kStaged, pairA_);
         ASSERT_EQ(::link((kStaged + "/.key").c_str(), (kParent + "/key-copy").c_str()), 0);
       },
       {kStaged},
       66,
       kStaged +
           "/.key: has 2 links: another name leads to the same file, which installing "
           "would give to " +
           userName(::getuid()) +
           " too; replace it with a copy of its own, for example by pushing the staged "
           "directory again\n"},
      {"a hard-linked record file, its other name in the staged directory's parent",
       [] {
         stage(kStaged, pairA_);
         ASSERT_EQ(::link((kStaged + "/records.bin").c_str(), (kParent + "/r").c_str()), 0);
         ASSERT_EQ(::link((kStaged + "/records.bin").c_str(), (kParent + "/s").c_str()), 0);
       },
       {kStaged},
       66,
       kStaged + "/records.bin: has 3 links"},
      {"a parent every user can write",
       [&openDir] {
         ASSERT_EQ(::mkdir(openDir.c_str(), 0700), 0);
         changeMode(openDir, 0777);
         stage(openDir + "/stage", pairA_);
       },
       {openDir + "/stage"},
       66,
       openDir + "/stage: lies in " + openDir + ", which can be written by " +
           groupName(::getgid()) +
           " and every user (mode 0777), so it could be replaced between its check and the "
           "exchange; push it to " +
           kStaged + " instead\n"},
      {"a parent its group can write",
       [&openDir] {
         ASSERT_EQ(::mkdir(openDir.c_str(), 0700), 0);
         changeMode(openDir, 0770);
         stage(openDir + "/stage", pairA_);
       },
       {openDir + "/stage"},
       66,
       openDir + "/stage: lies in " + openDir + ", which can be written by " +
           groupName(::getgid()) + " (mode 0770)"},
      {"the data directory's parent every user can write",
       [] {
         stage(kStaged, pairA_);
         changeMode(kParent, 0777);
       },
       {kStaged},
       73,
       kParent + ": can be written by " + groupName(::getgid()) +
           " and every user (mode 0777), so " + kData +
           " could be replaced in it during an install; chmod o-w " + kParent + "\n"},
      {"the data directory's parent every user can write, sticky",
       [] {
         stage(kStaged, pairA_);
         changeMode(kParent, 01757);
       },
       {kStaged},
       73,
       kParent + ": can be written by every user (mode 1757)"},
  });
}

// The same as another user the tests make nothing for: nobody, and a user and group without a
// name. Giving files away needs root.
TEST_F(InstallE2eTest, RefusalsOfWhatAnotherUserCouldChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  const std::string theirs = kParent + "/theirs";
  const std::string sticky = kParent + "/sticky";
  const std::string root = userName(0);
  expectRefusals({
      {"a staged directory owned by nobody",
       [] {
         stage(kStaged, pairA_);
         changeOwner(kStaged, kNobody);
       },
       {kStaged},
       66,
       kStaged + ": is owned by " + userName(kNobody) + ", not by " + root + ", so " +
           userName(kNobody) +
           " could change it between its check and the exchange; push it as root (adb root) or "
           "chown -R " +
           root + " " + kStaged + "\n"},
      {"a key file owned by nobody",
       [] {
         stage(kStaged, pairA_);
         changeOwner(kStaged + "/.key", kNobody);
       },
       {kStaged},
       66,
       kStaged + "/.key: is owned by " + userName(kNobody) + ", not by " + root + ", so " +
           userName(kNobody) +
           " could change it between its check and the exchange; push the staged directory as "
           "root (adb root) or chown -R " +
           root + " " + kStaged + "\n"},
      {"a record file owned by a user without a name",
       [] {
         ASSERT_EQ(::getpwuid(kUnnamed), nullptr);
         stage(kStaged, pairA_);
         changeOwner(kStaged + "/records.bin", kUnnamed);
       },
       {kStaged},
       66,
       kStaged + "/records.bin: is owned by user 4321, not by " + root +
           ", so user 4321 could change it"},
      {"a parent owned by nobody",
       [&theirs] {
         ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
         changeOwner(theirs, kNobody);
         stage(theirs + "/stage", pairA_);
       },
       {theirs + "/stage"},
       66,
       theirs + "/stage: lies in " + theirs + ", which is owned by " + userName(kNobody) +
           ", so it could be replaced between its check and the exchange; push it to " + kStaged +
           " instead\n"},
      {"a parent a group without a name can write",
       [&theirs] {
         ASSERT_EQ(::getgrgid(kUnnamedGroup), nullptr);
         ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
         changeOwner(theirs, 0, kUnnamedGroup);
         changeMode(theirs, 0730);
         stage(theirs + "/stage", pairA_);
       },
       {theirs + "/stage"},
       66,
       theirs + "/stage: lies in " + theirs + ", which can be written by group 4322 (mode 0730)"},
      {"the data directory's parent owned by nobody",
       [] {
         stage(kStaged, pairA_);
         changeOwner(kParent, kNobody);
       },
       {kStaged},
       73,
       kParent + ": is owned by " + userName(kNobody) + ", so " + kData +
           " could be replaced in it during an install; chown " + root + " " + kParent + "\n"},
      {"the data directory's parent writable by a group not the data directory's",
       [] {
         stage(kStaged, pairA_);
         changeOwner(kParent, 0, kUnnamedGroup);
         changeMode(kParent, 0775);
       },
       {kStaged},
       73,
       kParent + ": can be written by group 4322 (mode 0775), so " + kData +
           " could be replaced in it during an install; chmod g-w " + kParent + "\n"},
      // The data directory's owner is trusted with the directory of a rollback, but a sticky bit
      // keeps a staged directory from other users only when it is the installer's own.
      {"a sticky parent every user can write, the staged directory the data directory's owner's",
       [&sticky] {
         stage(kData, pairB_, 0600);
         changeOwner(kData, kUnnamed);
         ASSERT_EQ(::mkdir(sticky.c_str(), 0700), 0);
         changeMode(sticky, 01777);
         stage(sticky + "/stage", pairA_);
         changeOwner(sticky + "/stage", kUnnamed);
       },
       {sticky + "/stage"},
       66,
       sticky + "/stage: lies in " + sticky + ", which can be written by " + groupName(::getgid()) +
           " and every user (mode 1777), and it is not " + root +
           "'s, so the sticky bit does not keep it from being replaced between its check and "
           "the exchange; chown -R " +
           root + " " + sticky + "/stage, or push it to " + kStaged + " instead\n"},
  });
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
