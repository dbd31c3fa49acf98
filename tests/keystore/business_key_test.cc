// loadBusinessKey: key files read, refused and created, faults during creation, two creators at
// once, and wipeBusinessKey.

#include "keystore/business_key.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "container/deployment_record.h"
#include "tests/support/enum_printing.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_keys.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::Call;
using testing::FaultPlan;
using testing::fileExists;
using testing::HexBytes;
using testing::kTestBusinessKey;
using testing::readFile;
using testing::TempDir;

constexpr char kMissingOrInvalid[] = "business key is missing or invalid";

// A payload is the 8 magic bytes followed by the 32 key bytes, 40 in all. The default magic gives
// a payload the loader accepts; the rejection cases pass an altered one.
Bytes keyPayload(std::array<std::uint8_t, 8> magic = kBusinessKeyMagic) {
  Bytes payload(magic.begin(), magic.end());
  payload.insert(payload.end(), kTestBusinessKey.begin(), kTestBusinessKey.end());
  return payload;
}

// A failed ASSERT_TRUE returns from this helper only, so the calling test carries on without its
// key file.
void sealPayload(const std::string& path, const Bytes& payload) {
  ASSERT_TRUE(writeDeploymentRecord(path, payload, nullptr));
}

bool isZero(const BusinessKey& key) {
  return std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; });
}

TEST(BusinessKeyTest, LoadsTheKeyOfASealedPayload) {
  TempDir dir;
  sealPayload(dir.file(".key"), keyPayload());
  BusinessKey key{};
  // Success must clear the text, which an initially empty string could not show.
  std::string errorText = "stale";
  ASSERT_TRUE(loadBusinessKey(dir.file(".key"), false, &key, &errorText));
  EXPECT_EQ(HexBytes(key), HexBytes(kTestBusinessKey));
  EXPECT_EQ(errorText, "");
}

// Each case runs with creation forbidden and allowed, because permission to create must not let
// the loader replace a file that exists but holds no valid key.
TEST(BusinessKeyTest, RejectedKeyFilesAreLeftAsTheyAre) {
  Bytes shortPayload = keyPayload();
  shortPayload.pop_back();
  Bytes longPayload = keyPayload();
  longPayload.push_back(0);
  // Each row breaks one property: the length (39 or 41 instead of 40), one of the last two magic
  // bytes, a letter of the magic, or the sealing around an otherwise valid payload.
  const struct {
    const char* name;
    Bytes payload;
    bool sealed;
  } kCases[] = {
      {"39 bytes", shortPayload, true},
      {"41 bytes", longPayload, true},
      {"version 02 00", keyPayload({'B', 'U', 'S', 'K', 'E', 'Y', 0x02, 0x00}), true},
      {"version 01 01", keyPayload({'B', 'U', 'S', 'K', 'E', 'Y', 0x01, 0x01}), true},
      {"other letters", keyPayload({'B', 'U', 'S', 'K', 'E', 'X', 0x01, 0x00}), true},
      {"a valid payload, unsealed", keyPayload(), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (bool allowCreate : {false, true}) {
      TempDir dir;
      const std::string path = dir.file(".key");
      if (c.sealed) {
        sealPayload(path, c.payload);
      } else {
        testing::writeFile(path, c.payload);
      }
      const Bytes before = readFile(path);
      // The 0x33 pattern tells a key left alone from one that was zeroed. Refusing an existing
      // file leaves the key alone, whereas a failed creation zeroes it (see CreationFaults).
      BusinessKey untouched;
      untouched.fill(0x33);
      BusinessKey key = untouched;
      std::string errorText = "stale";
      EXPECT_FALSE(loadBusinessKey(path, allowCreate, &key, &errorText));
      EXPECT_EQ(errorText, kMissingOrInvalid);
      EXPECT_EQ(key, untouched);
      EXPECT_EQ(readFile(path), before);
    }
  }
}

TEST(BusinessKeyTest, ReaderFailureKeepsTheReaderMessage) {
  TempDir dir;
  // The link's target is a valid key, so the link itself is the only reason for the refusal. The
  // reader's own message must come through instead of the general one, and allowing creation does
  // not help.
  sealPayload(dir.file("valid"), keyPayload());
  ASSERT_EQ(::symlink(dir.file("valid").c_str(), dir.file(".key").c_str()), 0);
  BusinessKey key{};
  std::string errorText;
  EXPECT_FALSE(loadBusinessKey(dir.file(".key"), true, &key, &errorText));
  EXPECT_EQ(errorText, "open deployment record failed (errno " + std::to_string(ELOOP) + ")");
}

TEST(BusinessKeyTest, MissingFileWithoutCreationCreatesNothing) {
  TempDir dir;
  BusinessKey key{};
  std::string errorText;
  EXPECT_FALSE(loadBusinessKey(dir.file(".key"), false, &key, &errorText));
  EXPECT_EQ(errorText, kMissingOrInvalid);
  // The prefix also matches temporary names such as ".key.tmp.", so this rules out leftovers of a
  // started write as well as the key file.
  EXPECT_TRUE(testing::entriesStartingWith(dir.path(), ".key").empty());
  EXPECT_FALSE(loadBusinessKey(dir.file(".key"), false, &key, nullptr));
}

TEST(BusinessKeyTest, CreatedKeyLoadsBackTheSame) {
  TempDir dir;
  const std::string path = dir.file(".key");
  BusinessKey created{};
  std::string errorText = "stale";
  ASSERT_TRUE(loadBusinessKey(path, true, &created, &errorText));
  EXPECT_EQ(errorText, "");
  EXPECT_FALSE(isZero(created));
  EXPECT_EQ(testing::fileMode(path), 0600u);

  // Opening the record directly checks the stored bytes without relying on the loader, which could
  // hide a layout error shared by its writing and reading sides.
  SecretBytes payload;
  ASSERT_EQ(readDeploymentRecord(path, &payload, nullptr), DeploymentReadResult::Opened);
  Bytes expected(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
  expected.insert(expected.end(), created.begin(), created.end());
  EXPECT_EQ(HexBytes(payload), HexBytes(expected));

  BusinessKey loaded{};
  ASSERT_TRUE(loadBusinessKey(path, false, &loaded, nullptr));
  EXPECT_EQ(loaded, created);
  // An existing key is loaded, not replaced, when creation is allowed.
  BusinessKey again{};
  ASSERT_TRUE(loadBusinessKey(path, true, &again, nullptr));
  EXPECT_EQ(again, created);
}

// The null check comes before everything else: even with creation allowed no file appears, and the
// error text keeps its earlier value instead of being cleared.
TEST(BusinessKeyTest, NullKeyTouchesNothing) {
  TempDir dir;
  std::string errorText = "earlier message";
  EXPECT_FALSE(loadBusinessKey(dir.file(".key"), true, nullptr, &errorText));
  EXPECT_EQ(errorText, "earlier message");
  EXPECT_FALSE(fileExists(dir.file(".key")));
}

TEST(BusinessKeyTest, CreationFaults) {
  // A fault names the call, which occurrence of it fails, the value it returns and its errno. The
  // first row makes the first random request return 0; the second makes the first rename return -1
  // with EACCES.
  const struct {
    const char* name;
    testing::Fault fault;
    std::string message;
  } kCases[] = {
      {"random source", {Call::RandBytes, 1, 0, 0}, "unable to generate business key"},
      {"writer",
       {Call::Rename, 1, -1, EACCES},
       "replace deployment record failed (errno " + std::to_string(EACCES) + ")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    BusinessKey key{};
    // A non-zero start proves that a failed creation clears the buffer. In the rename case the key
    // had already been generated, so it must not reach the caller.
    key.fill(0x11);
    std::string errorText;
    {
      FaultPlan plan;
      plan.fail(c.fault);
      EXPECT_FALSE(loadBusinessKey(dir.file(".key"), true, &key, &errorText));
    }
    EXPECT_EQ(errorText, c.message);
    EXPECT_TRUE(isZero(key));
    // After the failed rename the temporary file must be gone too.
    EXPECT_TRUE(testing::entriesStartingWith(dir.path(), ".key").empty());
  }
}

// Why a load gave no key, as a caller that explains it learns: the step, and for the reader and
// the writer the step at which they stopped, with its errno; and the load with an error text
// leaves the message those facts make, at every step.
TEST(BusinessKeyTest, FactsSayWhyNoKeyWasGivenAndMakeItsMessage) {
  using Key = BusinessKeyStep;
  using File = DeploymentStep;
  Bytes shortPayload = keyPayload();
  shortPayload.pop_back();
  const struct {
    const char* name;
    std::function<void(const std::string& path)> setUp;
    bool allowCreate;
    std::vector<testing::Fault> faults;
    BusinessKeyStep step;
    DeploymentStep deploymentStep;
    int error;
  } kCases[] = {
      {"a key",
       [](const std::string& path) { sealPayload(path, keyPayload()); },
       false,
       {},
       Key::None,
       File::None,
       0},
      {"created", [](const std::string&) {}, true, {}, Key::None, File::None, 0},
      {"missing", [](const std::string&) {}, false, {}, Key::Missing, File::None, 0},
      {"unsealed",
       [](const std::string& path) { testing::writeFile(path, keyPayload()); },
       true,
       {},
       Key::Unsealed,
       File::None,
       0},
      {"another payload",
       [&](const std::string& path) { sealPayload(path, shortPayload); },
       true,
       {},
       Key::NotAKey,
       File::None,
       0},
      {"symbolic link",
       [](const std::string& path) {
         sealPayload(path + ".real", keyPayload());
         ASSERT_EQ(::symlink((path + ".real").c_str(), path.c_str()), 0);
       },
       true,
       {},
       Key::Read,
       File::Open,
       ELOOP},
      {"damaged",
       [](const std::string& path) {
         sealPayload(path, keyPayload());
         Bytes file = readFile(path);
         file.back() ^= 1;
         testing::writeFile(path, file);
       },
       true,
       {},
       Key::Read,
       File::Authenticate,
       0},
      {"random source",
       [](const std::string&) {},
       true,
       {{Call::RandBytes, 1, 0, 0}},
       Key::Generate,
       File::None,
       0},
      {"nonce of the new file",
       [](const std::string&) {},
       true,
       {{Call::RandBytes, 2, 0, 0}},
       Key::Write,
       File::GenerateNonce,
       0},
      {"temporary file",
       [](const std::string&) {},
       true,
       {{Call::Open, 2, -1, EACCES}},
       Key::Write,
       File::CreateTemporary,
       EACCES},
      {"rename",
       [](const std::string&) {},
       true,
       {{Call::Rename, 1, -1, EXDEV}},
       Key::Write,
       File::Replace,
       EXDEV},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The load with its message and the load that gives its facts, each on the case's own file
    // and under its faults.
    const auto underFaults = [&](const auto& load) {
      TempDir dir;
      const std::string path = dir.file(".key");
      c.setUp(path);
      FaultPlan plan;
      for (const testing::Fault& fault : c.faults) plan.fail(fault);
      load(path);
    };
    BusinessKey key{};
    std::string errorText = "stale";
    bool loaded = false;
    underFaults([&](const std::string& path) {
      loaded = loadBusinessKey(path, c.allowCreate, &key, &errorText);
    });
    BusinessKeyFacts facts;
    underFaults([&](const std::string& path) {
      facts = loadBusinessKeyAt(FileAt::path(path),
                                c.allowCreate ? KeyCreation::Allowed : KeyCreation::Refused, key);
    });
    EXPECT_EQ(loaded, c.step == Key::None);
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(facts.deployment.step, c.deploymentStep);
    EXPECT_EQ(facts.deployment.file.error, c.error);
    // The message is the one its facts make.
    EXPECT_EQ(errorText, businessKeyMessage(facts));
    EXPECT_EQ(errorText.empty(), !facts.failed());
  }
}

// Every single-bit fault of a valid key file is refused, with the message of the check that
// the flipped byte falls under.
TEST(BusinessKeyTest, EveryFlippedBitOfTheKeyFileIsRefused) {
  TempDir dir;
  const std::string path = dir.file(".key");
  sealPayload(path, keyPayload());
  const Bytes valid = readFile(path);
  int mutations = 0;
  for (std::size_t offset = 0; offset < valid.size(); ++offset) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes mutated = valid;
      mutated[offset] ^= static_cast<std::uint8_t>(1u << bit);
      testing::writeFile(path, mutated);
      // The first matching bound decides. Offset 21, for example, is not below 20 but is below 24,
      // so its flip must be reported as an invalid encrypted length.
      const char* expected = offset < 6    ? kMissingOrInvalid  // no longer sealed: Plain
                             : offset < 8  ? "deployment record has an unsupported encrypted format"
                             : offset < 20 ? "deployment record authentication failed"
                             : offset < 24 ? "deployment record encrypted length is invalid"
                                           : "deployment record authentication failed";
      BusinessKey key{};
      std::string errorText;
      ASSERT_FALSE(loadBusinessKey(path, true, &key, &errorText)) << offset << ":" << bit;
      ASSERT_EQ(errorText, expected) << offset << ":" << bit;
      ASSERT_TRUE(isZero(key));
      // Creation is allowed here, so this also shows that a damaged key file is not overwritten
      // with a new key.
      ASSERT_EQ(readFile(path), mutated);
      ++mutations;
    }
  }
  // The file is 80 bytes long, giving 640 flips. A change of the file's size fails here, a sign
  // that the offset bounds above need checking too.
  EXPECT_EQ(mutations, 80 * 8);
}

// Two processes that create the key at the same moment: the last rename wins, and the file
// holds one complete record with the key one of them returned.
TEST(BusinessKeyTest, TwoCreatorsLeaveOneCompleteKey) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string path = dir.file(".key");
    // This pipe is the starting gun: both children block reading it until its write end is closed
    // everywhere. Each child must therefore close its own copy first, or the read would never see
    // end of file.
    int start[2];
    int results[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(results), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      // The child ends with _exit, so it neither runs the rest of the test nor flushes output
      // buffers inherited from the parent. It sends its key whether or not creation succeeded; the
      // exit status carries that result.
      if (child == 0) {
        ::close(start[1]);
        char go;
        (void)!::read(start[0], &go, 1);  // returns 0 when the parent closes its end
        BusinessKey key{};
        const bool created = loadBusinessKey(path, true, &key, nullptr);
        (void)!::write(results[1], key.data(), key.size());
        ::_exit(created ? 0 : 1);
      }
    }
    ::close(start[0]);
    ::close(start[1]);
    ::close(results[1]);
    std::vector<BusinessKey> returned;
    BusinessKey key{};
    // A 32-byte pipe write is atomic, so the two keys cannot interleave. The loop ends at end of
    // file, which needs the parent's own write end closed beforehand.
    while (::read(results[0], key.data(), key.size()) == static_cast<ssize_t>(key.size())) {
      returned.push_back(key);
    }
    ::close(results[0]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    BusinessKey stored{};
    ASSERT_TRUE(loadBusinessKey(path, false, &stored, nullptr));
    ASSERT_EQ(returned.size(), 2u);
    // Both creators report success, but the one whose rename came first may hold a key that is no
    // longer stored, so either match is accepted.
    EXPECT_TRUE(stored == returned[0] || stored == returned[1]);
    EXPECT_EQ(testing::entriesStartingWith(dir.path(), ".key.tmp.").size(), 0u);
  }
}

TEST(BusinessKeyTest, WipeBusinessKey) {
  // A null pointer is accepted and does nothing.
  wipeBusinessKey(nullptr);
  BusinessKey key;
  key.fill(0xee);
  wipeBusinessKey(&key);
  EXPECT_TRUE(isZero(key));
}

}  // namespace
}  // namespace business
