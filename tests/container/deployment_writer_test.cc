// writeDeploymentRecord: the bytes it writes, the platform calls it makes in order, and what a
// fault at each of them leaves on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "container/deployment_record.h"
#include "tests/support/enum_printing.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultPlan;
using testing::fileExists;
using testing::fromHex;
using testing::HexBytes;
using testing::readFile;
using testing::TempDir;

// The same independently sealed record as in the reader test.
constexpr char kKnownRecordHex[] =
    "44494e52454301005e07a1c3d4e5f60718293a4b0000002899fac5ac379d094d"
    "4c8f821a1d61735aafd6dbf6263b74ffefc2b7fc3dd56e99b8869e351518e8dd"
    "957cd5e114285ffc7df409df277ce41f";
// Bytes 8 to 19 of the record above. Feeding them to the writer in place of random bytes makes
// both the sealed bytes and the temporary file's name predictable.
constexpr char kKnownNonceHex[] = "5e07a1c3d4e5f60718293a4b";
constexpr char kKnownPayloadHex[] =
    "4255534b45590100a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

// Not a record, so openedPayload cannot mistake it for one. A target that was left alone is
// recognised by these exact bytes.
const Bytes kOldContents = {'o', 'l', 'd'};

// Builds the wording of a failed system call, so that the tables list only the operation and the
// errno. With errno 5 and "replace deployment record" it gives "replace deployment record failed
// (errno 5)".
std::string errnoText(const char* operation, int error) {
  return std::string(operation) + " failed (errno " + std::to_string(error) + ")";
}

// Returns empty bytes for any read that does not open a record. That cannot be confused with a
// real payload, because the writer refuses an empty one.
Bytes openedPayload(const std::string& path) {
  SecretBytes payload;
  std::string errorText;
  if (readDeploymentRecord(path, &payload, &errorText) != DeploymentReadResult::Opened) return {};
  return Bytes(payload.begin(), payload.end());
}

// The writer puts its temporary file beside the target and builds its name from the target's, so
// this prefix finds leftovers only for a target called "key".
std::vector<std::string> temporaryFiles(const TempDir& dir) {
  return testing::entriesStartingWith(dir.path(), "key.tmp.");
}

TEST(DeploymentWriterTest, ReproducesTheIndependentlySealedRecord) {
  TempDir dir;
  const std::string target = dir.file("key");
  {
    FaultPlan plan;
    // AES-GCM gives the same output for the same key, nonce and plaintext. With the nonce fixed,
    // the whole file can be compared with the one sealed elsewhere.
    plan.scriptRandomBytes(fromHex(kKnownNonceHex));
    std::string errorText = "stale";
    ASSERT_TRUE(writeDeploymentRecord(target, fromHex(kKnownPayloadHex), &errorText));
    EXPECT_EQ(errorText, "");
  }
  EXPECT_EQ(HexBytes(readFile(target)), HexBytes(fromHex(kKnownRecordHex)));
}

TEST(DeploymentWriterTest, MakesThePlatformCallsInOrder) {
  TempDir dir;
  FaultPlan plan;
  ASSERT_TRUE(writeDeploymentRecord(dir.file("key"), fromHex(kKnownPayloadHex), nullptr));
  // Sealing comes first, so a crypto failure touches no file. The data is synced before the
  // rename, so that the name never points to contents not yet flushed, and the second open, fsync
  // and close act on the directory, to make the rename itself last. The fault table below counts
  // on this order: occurrence 2 of those calls means the directory.
  const std::vector<Call> expected = {Call::RandBytes, Call::CipherContextNew,
                                      Call::Getpid,    Call::Open,
                                      Call::Write,     Call::Fchmod,
                                      Call::Fsync,     Call::Close,
                                      Call::Rename,    Call::Open,
                                      Call::Fsync,     Call::Close};
  EXPECT_EQ(plan.calls(), expected);
}

// The rename divides the rows. A fault up to and including it leaves the old contents, while a
// later one still reports failure although the new record is already in place. A false return
// therefore does not mean that the target is unchanged.
TEST(DeploymentWriterTest, PlatformFaults) {
  using Step = DeploymentStep;
  const struct {
    const char* name;
    std::vector<Fault> faults;
    // The most bytes one write may transfer, with 0 for no limit. At 7 bytes the 80-byte record
    // takes 12 writes, and a fault on the third strikes when 14 bytes are in the temporary file.
    std::size_t transferLimit;
    std::optional<std::string> message;  // none: the write succeeds
    bool targetReplaced;
    DeploymentStep step;
    // When two calls fail, this is the errno of the first. The close that follows a failed fsync
    // must not overwrite the cause.
    int error;  // as the facts carry it
  } kCases[] = {
      {"create",
       {{Call::Open, 1, -1, EACCES}},
       0,
       errnoText("create encrypted deployment record", EACCES),
       false,
       Step::CreateTemporary,
       EACCES},
      {"write error",
       {{Call::Write, 1, -1, EIO}},
       0,
       errnoText("write encrypted deployment record", EIO),
       false,
       Step::WriteTemporary,
       EIO},
      {"write error after a short write",
       {{Call::Write, 3, -1, ENOSPC}},
       7,
       errnoText("write encrypted deployment record", ENOSPC),
       false,
       Step::WriteTemporary,
       ENOSPC},
      // A write that returns 0 sets no errno; the message carries whatever errno held.
      {"write returns 0",
       {{Call::Write, 1, 0, EXDEV}},
       0,
       errnoText("write encrypted deployment record", EXDEV),
       false,
       Step::WriteTemporary,
       EXDEV},
      {"fchmod",
       {{Call::Fchmod, 1, -1, EPERM}},
       0,
       errnoText("write encrypted deployment record", EPERM),
       false,
       Step::WriteTemporary,
       EPERM},
      {"fsync",
       {{Call::Fsync, 1, -1, EIO}},
       0,
       errnoText("write encrypted deployment record", EIO),
       false,
       Step::WriteTemporary,
       EIO},
      {"close",
       {{Call::Close, 1, -1, EDQUOT}},
       0,
       errnoText("write encrypted deployment record", EDQUOT),
       false,
       Step::WriteTemporary,
       EDQUOT},
      {"fsync error survives a failing close",
       {{Call::Fsync, 1, -1, EIO}, {Call::Close, 1, -1, EBADF}},
       0,
       errnoText("write encrypted deployment record", EIO),
       false,
       Step::WriteTemporary,
       EIO},
      {"rename",
       {{Call::Rename, 1, -1, EXDEV}},
       0,
       errnoText("replace deployment record", EXDEV),
       false,
       Step::Replace,
       EXDEV},
      {"directory open",
       {{Call::Open, 2, -1, EACCES}},
       0,
       errnoText("open deployment record directory", EACCES),
       true,
       Step::OpenDirectory,
       EACCES},
      {"directory fsync",
       {{Call::Fsync, 2, -1, EIO}},
       0,
       errnoText("sync deployment record directory", EIO),
       true,
       Step::SyncDirectory,
       EIO},
      {"directory fsync error survives a failing close",
       {{Call::Fsync, 2, -1, EIO}, {Call::Close, 2, -1, EBADF}},
       0,
       errnoText("sync deployment record directory", EIO),
       true,
       Step::SyncDirectory,
       EIO},
      {"directory close",
       {{Call::Close, 2, -1, EIO}},
       0,
       errnoText("sync deployment record directory", EIO),
       true,
       Step::SyncDirectory,
       EIO},
      {"interrupted write", {{Call::Write, 1, -1, EINTR}}, 0, std::nullopt, true, Step::None, 0},
      {"short writes", {}, 7, std::nullopt, true, Step::None, 0},
  };
  const Bytes payload = fromHex(kKnownPayloadHex);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string target = dir.file("key");
    // The write with its message and the write that gives its facts, each under the faults.
    const auto underFaults = [&](const auto& write) {
      // Put back before each of the two runs. Otherwise the second would start from the record
      // left by the first, and an untouched target could not be told from a replaced one.
      testing::writeFile(target, kOldContents);
      {
        // The plan lives only in this inner block, so the checks after it read the target without
        // faults.
        FaultPlan plan;
        for (const Fault& fault : c.faults) plan.fail(fault);
        plan.limitTransfers(c.transferLimit);
        write();
      }
      if (c.targetReplaced) {
        EXPECT_EQ(HexBytes(openedPayload(target)), HexBytes(payload));
      } else {
        EXPECT_EQ(readFile(target), kOldContents);
      }
      // Holds for the failing rows as well: the writer removes its temporary file when a step
      // before the rename fails.
      EXPECT_TRUE(temporaryFiles(dir).empty());
    };
    std::string errorText = "stale";
    bool written = false;
    underFaults([&] { written = writeDeploymentRecord(target, payload, &errorText); });
    DeploymentFacts facts;
    underFaults([&] { facts = replaceDeploymentRecord(target, payload); });
    EXPECT_EQ(written, !c.message.has_value());
    EXPECT_EQ(errorText, c.message.value_or(""));
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(facts.file.error, c.error);
    // A failed write reports an errno but never a file type, which belongs to the reader's
    // refusals.
    EXPECT_EQ(facts.file.type, 0u);
    // The message is the one its facts make.
    EXPECT_EQ(errorText, deploymentMessage(facts));
  }
}

TEST(DeploymentWriterTest, CryptoFaultsLeaveTheDiskAlone) {
  const struct {
    Fault fault;
    const char* message;
    DeploymentStep step;
  } kCases[] = {
      {{Call::RandBytes, 1, 0, 0},
       "unable to generate deployment record nonce",
       DeploymentStep::GenerateNonce},
      {{Call::CipherContextNew, 1, 0, 0},
       "unable to allocate AES-GCM context",
       DeploymentStep::AllocateContext},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    std::string errorText;
    DeploymentFacts facts;
    {
      FaultPlan plan;
      plan.fail(c.fault);
      EXPECT_FALSE(writeDeploymentRecord(dir.file("key"), Bytes{1}, &errorText));
      // No open at all means that no temporary file was even attempted. The test for the target at
      // the end of the loop could not show that.
      EXPECT_EQ(plan.count(Call::Open), 0);
    }
    {
      FaultPlan plan;
      plan.fail(c.fault);
      facts = replaceDeploymentRecord(dir.file("key"), Bytes{1});
    }
    EXPECT_EQ(errorText, c.message);
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(errorText, deploymentMessage(facts));
    EXPECT_FALSE(fileExists(dir.file("key")));
  }
}

TEST(DeploymentWriterTest, PayloadSizes) {
  TempDir dir;
  // The smallest and largest payloads allowed. The 40 bytes added are 24 of header and 16 of tag,
  // so the largest record, 65576 bytes, is also the largest file the reader accepts.
  for (std::size_t size : {std::size_t{1}, kDeploymentMaxPayload}) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    // The cast keeps the low byte, so the pattern runs through all 256 values before it repeats: i
    // = 37 gives 259, stored as 3. Bytes lost or moved within a stretch would show up in the
    // comparison.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(writeDeploymentRecord(dir.file("key"), payload, nullptr));
    EXPECT_EQ(readFile(dir.file("key")).size(), size + 40);
    EXPECT_EQ(openedPayload(dir.file("key")), payload);
  }
  // Clears the directory first, so that the check after each refused size can look for any name
  // starting with "key" and catch a target or a temporary file alike.
  ASSERT_EQ(::unlink(dir.file("key").c_str()), 0);
  for (std::size_t size : {std::size_t{0}, kDeploymentMaxPayload + 1}) {
    SCOPED_TRACE(size);
    std::string errorText = "stale";
    EXPECT_FALSE(writeDeploymentRecord(dir.file("key"), Bytes(size, 1), &errorText));
    EXPECT_EQ(errorText, "deployment record plaintext size is invalid");
    EXPECT_EQ(replaceDeploymentRecord(dir.file("key"), Bytes(size, 1)).step,
              DeploymentStep::PlaintextSize);
    EXPECT_TRUE(testing::entriesStartingWith(dir.path(), "key").empty());
  }
}

TEST(DeploymentWriterTest, NewFileIsPrivateAndEachWriteHasItsOwnNonce) {
  TempDir dir;
  const std::string target = dir.file("key");
  // This mask strips every permission from a newly created file, whatever mode the open asks for.
  // The 0600 found below can then only come from the fchmod.
  const mode_t savedMask = ::umask(0777);
  const bool first = writeDeploymentRecord(target, Bytes{1, 2, 3}, nullptr);
  ::umask(savedMask);
  // Checked only after the mask is back, because a failed ASSERT returns at once and would leave
  // the mask set for the tests that follow.
  ASSERT_TRUE(first);
  EXPECT_EQ(testing::fileMode(target), 0600u);
  const Bytes firstFile = readFile(target);
  ASSERT_TRUE(writeDeploymentRecord(target, Bytes{1, 2, 3}, nullptr));
  // Same payload and same key, so only a fresh nonce can make the two files differ. GCM loses its
  // protection if a nonce is used twice under one key.
  EXPECT_NE(readFile(target), firstFile);
  EXPECT_EQ(openedPayload(target), (Bytes{1, 2, 3}));
  EXPECT_TRUE(temporaryFiles(dir).empty());
}

TEST(DeploymentWriterTest, ReplacesAnExistingTargetWhole) {
  TempDir dir;
  const std::string target = dir.file("key");
  testing::writeFile(target, Bytes(5000, 'p'), 0644);
  ASSERT_TRUE(writeDeploymentRecord(target, Bytes(10, 1), nullptr));
  // 10 bytes of payload and 40 around them. Nothing of the 5000 old bytes remains, and the old
  // mode 0644 is not carried over, because the rename puts a new file in place of the old one.
  EXPECT_EQ(readFile(target).size(), 50u);
  EXPECT_EQ(testing::fileMode(target), 0600u);
  ASSERT_TRUE(writeDeploymentRecord(target, Bytes(20, 2), nullptr));
  EXPECT_EQ(openedPayload(target), Bytes(20, 2));
}

TEST(DeploymentWriterTest, TakenTemporaryNameIsRefusedAndLeftAlone) {
  TempDir dir;
  const std::string target = dir.file("key");
  // The temporary name is the target, ".tmp.", the process id and the first four nonce bytes in
  // hex. The scripted nonce lets the test occupy that name beforehand.
  const std::string taken = target + ".tmp." + std::to_string(::getpid()) + ".5e07a1c3";
  for (bool asLink : {false, true}) {
    SCOPED_TRACE(asLink ? "symbolic link" : "file");
    if (asLink) {
      // The link points to nothing. An open that followed it would create "elsewhere", whereas an
      // exclusive create fails with EEXIST on any link.
      ASSERT_EQ(::symlink("elsewhere", taken.c_str()), 0);
    } else {
      testing::writeFile(taken, kOldContents);
    }
    std::string errorText;
    {
      FaultPlan plan;
      plan.scriptRandomBytes(fromHex(kKnownNonceHex));
      EXPECT_FALSE(writeDeploymentRecord(target, Bytes{1}, &errorText));
    }
    EXPECT_EQ(errorText, errnoText("create encrypted deployment record", EEXIST));
    EXPECT_FALSE(fileExists(target));
    if (!asLink) {
      // The writer may remove only a temporary file that it created itself, so its cleanup must
      // pass over this one.
      EXPECT_EQ(readFile(taken), kOldContents);
    }
    // Frees the name for the next round and, in the link round, also proves that the link is still
    // there, since unlink would fail otherwise.
    ASSERT_EQ(::unlink(taken.c_str()), 0);
  }
}

TEST(DeploymentWriterTest, DirectoryRules) {
  TempDir dir;
  std::string errorText;
  // The parent directory does not exist, and the writer does not make it: creating the temporary
  // file inside it is the first step to fail.
  EXPECT_FALSE(writeDeploymentRecord(dir.file("none/key"), Bytes{1}, &errorText));
  EXPECT_EQ(errorText, errnoText("create encrypted deployment record", ENOENT));

  // A directory reached through a symbolic link: the record lands, the directory sync is refused.
  ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", dir.file("linked").c_str()), 0);
  EXPECT_FALSE(writeDeploymentRecord(dir.file("linked/key"), Bytes{4}, &errorText));
  // Only the wording is fixed and the number is left open, since the errno for refusing a linked
  // directory can differ between systems.
  EXPECT_TRUE(errorText.starts_with("open deployment record directory failed (errno "));
  EXPECT_EQ(openedPayload(dir.file("real/key")), Bytes{4});

  // A bare file name is written in the working directory.
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // With no slash in the path, the directory to sync has to be the current one. The call is made
  // between the two chdir calls and checked only once the old directory is back, so a failed check
  // cannot strand later tests.
  const bool written = writeDeploymentRecord("bare", Bytes{5}, &errorText);
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(errorText, "");
  EXPECT_EQ(openedPayload(dir.file("bare")), Bytes{5});
}

}  // namespace
}  // namespace business
