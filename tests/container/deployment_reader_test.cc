// readDeploymentRecord on a record sealed independently, on damaged files and file systems, and
// under injected faults.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "container/deployment_record.h"
#include "tests/support/enum_printing.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::Call;
using testing::FaultPlan;
using testing::fromHex;
using testing::HexBytes;
using testing::TempDir;
using testing::writeFile;

// Sealed by an independent AES-GCM implementation (Python's cryptography package) under the
// test container key, nonce 5e07a1c3d4e5f60718293a4b, payload "BUSKEY" 01 00 followed by the
// test business key.
constexpr char kKnownRecordHex[] =
    "44494e52454301005e07a1c3d4e5f60718293a4b0000002899fac5ac379d094d"
    "4c8f821a1d61735aafd6dbf6263b74ffefc2b7fc3dd56e99b8869e351518e8dd"
    "957cd5e114285ffc7df409df277ce41f";
// 40 bytes: the 8 of "BUSKEY" 01 00, then the 32 of the key, a0 to bf. 40 is 0x28, the length that
// the record above carries in its bytes 20 to 23.
constexpr char kKnownPayloadHex[] =
    "4255534b45590100a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

// One read laid out for the checks. The payload is copied out of its SecretBytes into plain Bytes,
// which HexBytes and the comparisons take, and the result is a copy of the one in the facts.
struct ReadOutcome {
  DeploymentReadResult result;
  Bytes payload;
  std::string errorText;
  DeploymentFacts facts;
};

// The read's facts, and the message they make; deployment_message_test shows that the read with
// an error text leaves that message.
ReadOutcome readRecord(const std::string& path) {
  SecretBytes payload = {9, 9};  // a stale payload, which every read must empty
  // No private metadata is expected here, so the owner and mode of the test's files play no part
  // in what this helper returns.
  const DeploymentFacts facts = readDeploymentRecordAt(FileAt::path(path), std::nullopt, payload);
  return {facts.result, Bytes(payload.begin(), payload.end()), deploymentMessage(facts), facts};
}

// The facts a read left: its step, and the errno, type and size of the file it saw.
void expectFacts(const DeploymentFacts& facts, DeploymentStep step, RefusedFile file = {}) {
  // Callers that leave the file out expect errno 0 and type 0, so a step that refuses the contents
  // rather than the file must leave both fields unset.
  EXPECT_EQ(facts.step, step);
  EXPECT_EQ(facts.file.error, file.error);
  EXPECT_EQ(facts.file.type, file.type);
  // Only a regular file's size says anything; a directory's depends on the file system.
  if (file.type == S_IFREG) {
    EXPECT_EQ(facts.file.size, file.size);
  }
}

// The record is 80 bytes: magic at 0 to 5, version at 6 and 7, nonce at 8 to 19, big-endian length
// at 20 to 23, 40 bytes of ciphertext at 24 to 63 and the tag at 64 to 79. The indexes used to
// damage it below rest on this layout.
Bytes knownRecord() { return fromHex(kKnownRecordHex); }

// Takes its bytes by value, so the caller's record stays whole and each damaged variant differs
// from it in one place. at() throws on an index past the end instead of writing outside the
// record.
Bytes withByte(Bytes bytes, std::size_t index, std::uint8_t value) {
  bytes.at(index) = value;
  return bytes;
}

// XOR with a single set bit changes the byte whatever it held, so unlike withByte this cannot
// leave the record as it was. Bit 7 is the highest.
Bytes withBitFlipped(Bytes bytes, std::size_t index, int bit) {
  bytes.at(index) = static_cast<std::uint8_t>(bytes.at(index) ^ (1u << bit));
  return bytes;
}

// The view ends at the first zero byte of a literal, so zeros inside a record cannot be written in
// the text. They come from the count instead: "DINREC\x01" gives 7 bytes, and the first added zero
// completes the version 01 00.
Bytes concat(std::string_view text, std::size_t zeros) {
  Bytes bytes(text.begin(), text.end());
  bytes.resize(bytes.size() + zeros, 0);
  return bytes;
}

// Comparing with a payload sealed elsewhere pins the file format and the key. A test that only
// read back what the writer wrote would still pass if both sides changed together.
TEST(DeploymentReaderTest, OpensTheIndependentlySealedRecord) {
  TempDir dir;
  writeFile(dir.file("key"), knownRecord());
  const ReadOutcome outcome = readRecord(dir.file("key"));
  EXPECT_EQ(outcome.result, DeploymentReadResult::Opened);
  EXPECT_EQ(HexBytes(outcome.payload), HexBytes(fromHex(kKnownPayloadHex)));
  EXPECT_EQ(outcome.errorText, "");
}

// The rows follow the order of the reader's checks: magic, then format, then length, then
// authentication. A file without the full six-byte magic is handed back as plain, but once the
// magic is there, whatever is wrong later is a failure and never falls back to plain.
TEST(DeploymentReaderTest, FileContentsTable) {
  const Bytes valid = knownRecord();
  Bytes appended = valid;
  appended.push_back(0);
  Bytes lengthZero = concat("DINREC\x01", 33);  // magic, version 01 00, nonce, L = 0, 16 bytes
  Bytes lengthOne = lengthZero;
  // Byte 23 is the lowest byte of the big-endian length, so this claims one byte of ciphertext,
  // and the byte pushed next supplies it: 24 + 1 + 16 = 41. The sizes now agree, and only the
  // all-zero tag is left to refuse.
  lengthOne[23] = 1;
  lengthOne.push_back(0);

  using Step = DeploymentStep;
  // The message and the step are both listed because several rows share a message. For the length
  // rows, byte 21 set to 1 turns 0x28 into 0x10028, or 65576, which is over the limit, while the
  // appended byte leaves 40 claimed where 41 are present.
  const struct {
    const char* name;
    Bytes contents;
    DeploymentReadResult result;
    const char* message;
    DeploymentStep step;
  } kCases[] = {
      {"DINRE is plain", concat("DINRE", 0), DeploymentReadResult::Plain, "", Step::None},
      {"other bytes are plain", concat("not a record at all", 0), DeploymentReadResult::Plain, "",
       Step::None},
      {"a valid payload unsealed is plain", fromHex(kKnownPayloadHex), DeploymentReadResult::Plain,
       "", Step::None},
      {"magic alone", concat("DINREC", 0), DeploymentReadResult::Failed,
       "deployment record has an unsupported encrypted format", Step::Format},
      {"39 bytes", concat("DINREC\x01", 32), DeploymentReadResult::Failed,
       "deployment record has an unsupported encrypted format", Step::Format},
      {"version byte 6", withByte(valid, 6, 0x02), DeploymentReadResult::Failed,
       "deployment record has an unsupported encrypted format", Step::Format},
      {"version byte 7", withByte(valid, 7, 0x01), DeploymentReadResult::Failed,
       "deployment record has an unsupported encrypted format", Step::Format},
      {"length 0", lengthZero, DeploymentReadResult::Failed,
       "deployment record encrypted length is invalid", Step::Length},
      {"length 1 passes the length step", lengthOne, DeploymentReadResult::Failed,
       "deployment record authentication failed", Step::Authenticate},
      {"length above 65536", withByte(valid, 21, 0x01), DeploymentReadResult::Failed,
       "deployment record encrypted length is invalid", Step::Length},
      {"one byte appended", appended, DeploymentReadResult::Failed,
       "deployment record encrypted length is invalid", Step::Length},
      {"nonce bit", withBitFlipped(valid, 8, 0), DeploymentReadResult::Failed,
       "deployment record authentication failed", Step::Authenticate},
      {"last nonce bit", withBitFlipped(valid, 19, 7), DeploymentReadResult::Failed,
       "deployment record authentication failed", Step::Authenticate},
      {"ciphertext bit", withBitFlipped(valid, 30, 3), DeploymentReadResult::Failed,
       "deployment record authentication failed", Step::Authenticate},
      {"tag bit", withBitFlipped(valid, valid.size() - 1, 7), DeploymentReadResult::Failed,
       "deployment record authentication failed", Step::Authenticate},
      {"valid", valid, DeploymentReadResult::Opened, "", Step::None},
  };
  TempDir dir;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("record"), c.contents);
    const ReadOutcome outcome = readRecord(dir.file("record"));
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.errorText, c.message);
    expectFacts(outcome.facts, c.step);
    // A plain file comes back byte for byte, and a failed one must leave nothing behind, not even
    // the stale bytes that readRecord put in the payload. The opened row is checked for its result
    // only, since its payload has a test of its own.
    if (c.result == DeploymentReadResult::Plain) {
      EXPECT_EQ(HexBytes(outcome.payload), HexBytes(c.contents));
    } else if (c.result == DeploymentReadResult::Failed) {
      EXPECT_TRUE(outcome.payload.empty());
    }
  }
}

// Each row's name is also the name of the file it reads, so a row renamed without its file would
// turn into the missing case. Nothing creates "missing", which is an outcome of its own with no
// message and no step.
TEST(DeploymentReaderTest, FileSystemTable) {
  TempDir dir;
  writeFile(dir.file("valid"), knownRecord());
  // The link leads to a valid record, so its refusal with ELOOP shows that the link itself is
  // rejected, not what it points to.
  ASSERT_EQ(::symlink(dir.file("valid").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
  // Nobody ever opens this FIFO for writing. A plain blocking open for reading would wait for a
  // writer and hang the test, so the reader has to get as far as the type check without waiting.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  writeFile(dir.file("empty"), {});
  // One "x" and the zeros make exactly the largest size allowed, 65576 = 24 + 65536 + 16, the size
  // of a record with the longest payload. The limit also holds for plain files, as neither of
  // these two starts with the magic.
  writeFile(dir.file("65576"), concat("x", kDeploymentMaxFileSize - 1));
  writeFile(dir.file("65577"), concat("x", kDeploymentMaxFileSize));

  using Step = DeploymentStep;
  const std::string typeOrSize = "deployment record has an invalid type or size";
  const struct {
    const char* name;
    DeploymentReadResult result;
    std::string message;
    DeploymentStep step;
    // What the facts must say about the refused file: an errno when the open failed, or a type and
    // size when it opened but was unsuitable. Rows that are not refused expect it empty.
    RefusedFile file;
  } kCases[] = {
      {"missing", DeploymentReadResult::Missing, "", Step::None, {}},
      {"link",
       DeploymentReadResult::Failed,
       "open deployment record failed (errno " + std::to_string(ELOOP) + ")",
       Step::Open,
       {ELOOP, 0, 0}},
      {"directory", DeploymentReadResult::Failed, typeOrSize, Step::TypeOrSize, {0, S_IFDIR, 0}},
      {"fifo", DeploymentReadResult::Failed, typeOrSize, Step::TypeOrSize, {0, S_IFIFO, 0}},
      {"empty", DeploymentReadResult::Failed, typeOrSize, Step::TypeOrSize, {0, S_IFREG, 0}},
      {"65576", DeploymentReadResult::Plain, "", Step::None, {}},
      {"65577",
       DeploymentReadResult::Failed,
       typeOrSize,
       Step::TypeOrSize,
       {0, S_IFREG, kDeploymentMaxFileSize + 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReadOutcome outcome = readRecord(dir.file(c.name));
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.errorText, c.message);
    expectFacts(outcome.facts, c.step, c.file);
  }
}

TEST(DeploymentReaderTest, OtherOpenFailuresCarryTheirErrno) {
  TempDir dir;
  writeFile(dir.file("file"), knownRecord());
  // The path treats a regular file as a directory, which gives ENOTDIR. Only a file that is not
  // there counts as missing, so this has to be a failure that carries its number.
  const ReadOutcome outcome = readRecord(dir.file("file/key"));
  EXPECT_EQ(outcome.errorText,
            "open deployment record failed (errno " + std::to_string(ENOTDIR) + ")");
  expectFacts(outcome.facts, DeploymentStep::Open, {ENOTDIR, 0, 0});
  {
    // fstat itself failing: no type, and the errno it gave.
    FaultPlan plan;
    // A fault names the call, which occurrence of it to hit, the result to return and the errno to
    // set. Here the first fstat returns -1 with EIO.
    plan.fail({Call::Fstat, 1, -1, EIO});
    const ReadOutcome unexamined = readRecord(dir.file("file"));
    EXPECT_EQ(unexamined.errorText, "deployment record has an invalid type or size");
    expectFacts(unexamined.facts, DeploymentStep::TypeOrSize, {EIO, 0, 0});
  }
}

// The same file is read under three expectations and then under none. Each wrong expectation
// differs from the file in one field, so a check that skipped the mode or the owner would let one
// of them through.
TEST(DeploymentReaderTest, PrivateMetadataIsCheckedOnlyWhenExpected) {
  TempDir dir;
  writeFile(dir.file("key"), knownRecord(), 0600);
  // chmod is not subject to the umask, so the mode is exactly 0600 whatever mask the test runs
  // under.
  ASSERT_EQ(::chmod(dir.file("key").c_str(), 0600), 0);
  const PrivateMetadata matching{static_cast<std::uint32_t>(::getuid()),
                                 static_cast<std::uint32_t>(::getgid()), 0600};
  PrivateMetadata otherMode = matching;
  otherMode.mode = 0640;
  PrivateMetadata otherOwner = matching;
  otherOwner.uid += 1;

  // The payload is shared by all the reads on purpose: the first one fills it, so the failed reads
  // that follow have something to clear.
  SecretBytes payload;
  std::string errorText;
  EXPECT_EQ(readDeploymentRecord(dir.file("key"), matching, &payload, &errorText),
            DeploymentReadResult::Opened);
  for (const PrivateMetadata& expected : {otherMode, otherOwner}) {
    EXPECT_EQ(readDeploymentRecord(dir.file("key"), expected, &payload, &errorText),
              DeploymentReadResult::Failed);
    EXPECT_EQ(errorText, "deployment record private metadata is invalid");
    EXPECT_TRUE(payload.empty());
    expectFacts(readDeploymentRecordAt(FileAt::path(dir.file("key")), expected, payload),
                DeploymentStep::PrivateMetadata);
  }
  EXPECT_EQ(readDeploymentRecord(dir.file("key"), std::nullopt, &payload, &errorText),
            DeploymentReadResult::Opened);
}

TEST(DeploymentReaderTest, NullPayloadAndNullErrorText) {
  TempDir dir;
  writeFile(dir.file("key"), knownRecord());
  std::string errorText = "stale";
  // A null payload is refused with a message rather than written through, and the stale text must
  // be replaced. A null error text, further down, is merely a caller that does not want the
  // message.
  EXPECT_EQ(readDeploymentRecord(dir.file("key"), nullptr, &errorText),
            DeploymentReadResult::Failed);
  EXPECT_EQ(errorText, "deployment record output is null");

  SecretBytes payload;
  EXPECT_EQ(readDeploymentRecord(dir.file("key"), &payload, nullptr), DeploymentReadResult::Opened);
  EXPECT_EQ(payload.size(), 40u);
  // Byte 40 lies in the ciphertext, so this read fails at authentication. The payload still holds
  // the 40 bytes of the read before, and they must be gone afterwards.
  writeFile(dir.file("bad"), withBitFlipped(knownRecord(), 40, 1));
  EXPECT_EQ(readDeploymentRecord(dir.file("bad"), &payload, nullptr), DeploymentReadResult::Failed);
  EXPECT_TRUE(payload.empty());
}

// The read with an error text leaves the message that the facts of the same read make, and the
// outcome they carry, at every step: it words nothing of its own.
TEST(DeploymentReaderTest, TheReadsMessageIsTheOneItsFactsMake) {
  TempDir dir;
  writeFile(dir.file("valid"), knownRecord());
  writeFile(dir.file("plain"), concat("plain", 0));
  writeFile(dir.file("format"), concat("DINREC", 0));
  writeFile(dir.file("length"), withByte(knownRecord(), 21, 0x01));
  writeFile(dir.file("damaged"), withBitFlipped(knownRecord(), 30, 3));
  ASSERT_EQ(::symlink(dir.file("valid").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
  const PrivateMetadata otherOwner{static_cast<std::uint32_t>(::getuid()) + 1,
                                   static_cast<std::uint32_t>(::getgid()), 0600};

  using Step = DeploymentStep;
  // "valid" serves four rows: one opens, and in the others the expected owner or the fault alone
  // decides the step. As in the file system table, the name is the file to read.
  const struct {
    const char* name;
    std::optional<PrivateMetadata> expected;
    std::optional<testing::Fault> fault;
    DeploymentStep step;
  } kCases[] = {
      {"missing", std::nullopt, std::nullopt, Step::None},
      {"plain", std::nullopt, std::nullopt, Step::None},
      {"valid", std::nullopt, std::nullopt, Step::None},
      {"link", std::nullopt, std::nullopt, Step::Open},
      {"directory", std::nullopt, std::nullopt, Step::TypeOrSize},
      {"valid", otherOwner, std::nullopt, Step::PrivateMetadata},
      {"valid", std::nullopt, testing::Fault{Call::Read, 1, -1, EIO}, Step::Read},
      {"format", std::nullopt, std::nullopt, Step::Format},
      {"length", std::nullopt, std::nullopt, Step::Length},
      {"valid", std::nullopt, testing::Fault{Call::CipherContextNew, 1, 0, 0},
       Step::AllocateContext},
      {"damaged", std::nullopt, std::nullopt, Step::Authenticate},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    SecretBytes payload = {9};
    std::string errorText = "stale";
    DeploymentReadResult result{};
    {
      // Each read gets a plan of its own, so the fault counts calls from one again and hits the
      // same call in both. A single plan would have spent its fault on the first read.
      FaultPlan plan;
      if (c.fault) plan.fail(*c.fault);
      result = readDeploymentRecord(path, c.expected, &payload, &errorText);
    }
    SecretBytes corePayload;
    DeploymentFacts facts;
    {
      FaultPlan plan;
      if (c.fault) plan.fail(*c.fault);
      facts = readDeploymentRecordAt(FileAt::path(path), c.expected, corePayload);
    }
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(result, facts.result);
    EXPECT_EQ(errorText, deploymentMessage(facts));
    // Missing, plain and opened reads all have to clear the stale text. An empty text therefore
    // means that the read did not fail, not that a record was opened.
    EXPECT_EQ(errorText.empty(), !facts.failed());
    // One payload started with a stale byte and the other empty, so they can only be equal if the
    // read discards what it was given.
    EXPECT_EQ(payload, corePayload);
  }
}

TEST(DeploymentReaderTest, ReadFaults) {
  TempDir dir;
  writeFile(dir.file("key"), knownRecord());
  {
    // Interrupted, then one byte at a time: still opened.
    FaultPlan plan;
    plan.fail({Call::Read, 1, -1, EINTR}).limitTransfers(1);
    EXPECT_EQ(readRecord(dir.file("key")).result, DeploymentReadResult::Opened);
    // One interrupted call and 80 calls of one byte each. The reader stops once it has the size it
    // expects and makes no further read to look for the end of the file.
    EXPECT_EQ(plan.count(Call::Read), 81);
  }
  // A read error keeps its errno; an early end of file has none.
  const struct {
    const char* name;
    testing::Fault fault;
    int error;
  } kCases[] = {
      {"read error", {Call::Read, 1, -1, EIO}, EIO},
      {"early end of file", {Call::Read, 2, 0, 0}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FaultPlan plan;
    // With at most 10 bytes per call, the early end of file comes at the second read, when 10 of
    // the 80 bytes have arrived.
    plan.fail(c.fault).limitTransfers(10);
    const ReadOutcome outcome = readRecord(dir.file("key"));
    EXPECT_EQ(outcome.result, DeploymentReadResult::Failed);
    EXPECT_EQ(outcome.errorText, "deployment record read was truncated");
    expectFacts(outcome.facts, DeploymentStep::Read, {c.error, 0, 0});
    // A failed read still closes its descriptor, and does so once.
    EXPECT_EQ(plan.count(Call::Close), 1);
  }
  {
    FaultPlan plan;
    // The context allocator returns 0, a null pointer. It sets no errno worth keeping, so the
    // facts carry the step alone.
    plan.fail({Call::CipherContextNew, 1, 0, 0});
    const ReadOutcome outcome = readRecord(dir.file("key"));
    EXPECT_EQ(outcome.errorText, "unable to allocate AES-GCM context");
    expectFacts(outcome.facts, DeploymentStep::AllocateContext);
  }
}

}  // namespace
}  // namespace business
