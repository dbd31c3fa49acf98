// The operator's words for key files and record stores refused or not written.

#include "tools/provision/messages/file_messages.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "records/slot_layout.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_keys.h"
#include "tools/provision/messages/rekey_messages.h"
#include "tools/provision/messages/stage_messages.h"
#include "words/shown_path.h"

namespace business {
namespace {

TEST(FileMessagesTest, PathsStayOnTheLine) {
  EXPECT_EQ(shownPath("dir/r.bin"), "dir/r.bin");
  EXPECT_EQ(shownPath("with space"), "with space");
  EXPECT_EQ(shownPath("a\nb"), "\"a\\nb\"");
  EXPECT_EQ(shownPath("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(shownPath("caf\xc3\xa9"), "\"caf\\u00e9\"");
  // Bytes that are not UTF-8, which a JSON string cannot hold, are quoted as C quotes them, each
  // byte outside printable ASCII in octal, the UTF-8 ones too: the bytes come back exactly.
  EXPECT_EQ(shownPath("\xff"), "\"\\377\"");
  EXPECT_EQ(shownPath("new\xff.bin"), "\"new\\377.bin\"");
  EXPECT_EQ(shownPath("caf\xc3\xa9\xc3"), "\"caf\\303\\251\\303\"");
  EXPECT_EQ(shownPath("a\"b\\\x80\n\t\x01\x7f"), "\"a\\\"b\\\\\\200\\n\\t\\001\\177\"");
}

KeyFileFacts keyFacts(BusinessKeyStep step, DeploymentStep deployment = DeploymentStep::None,
                      RefusedFile file = {}, FileKind kind = FileKind::Other) {
  KeyFileFacts facts;
  facts.load = {step, {deployment, file}};
  facts.kind = kind;
  return facts;
}

RecordLoadFacts loadFacts(RecordLoadStep step, RefusedFile file = {}, std::size_t slot = 0,
                          RecordRuleStep failedRule = RecordRuleStep::None) {
  return {step, file, slot, failedRule};
}

// One refusal: the status, and words the line must hold.
struct Refusal {
  const char* name;
  OperatorError error;
  int status;
  std::vector<std::string> words;
};

void expectRefusals(const std::vector<Refusal>& refusals, const std::string& path) {
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.error.status, r.status);
    EXPECT_TRUE(r.error.message.starts_with(shownPath(path) + ": ")) << r.error.message;
    EXPECT_EQ(r.error.message.find('\n'), std::string::npos) << r.error.message;
    for (const std::string& words : r.words) {
      EXPECT_NE(r.error.message.find(words), std::string::npos) << r.error.message;
    }
  }
}

constexpr std::uint32_t kRegular = S_IFREG;
constexpr std::uint32_t kDirectory = S_IFDIR;

TEST(FileMessagesTest, KeyFileRefusals) {
  using Key = BusinessKeyStep;
  using Read = DeploymentStep;
  const std::string k = "k";
  const std::vector<Refusal> kRefusals = {
      {"missing",
       keyFileError(k, keyFacts(Key::Missing)),
       EX_NOINPUT,
       {"k: there is no such file; business-provision create-key k makes one"}},
      {"a sealed store given as the key file",
       keyFileError(k, keyFacts(Key::Unsealed, Read::None, {}, FileKind::RecordStore)),
       EX_DATAERR,
       {"k: is a sealed record store, not a business key file"}},
      {"plain file",
       keyFileError(k, keyFacts(Key::Unsealed)),
       EX_DATAERR,
       {"k: is not sealed, so it is not a business key file"}},
      {"another payload",
       keyFileError(k, keyFacts(Key::NotAKey)),
       EX_DATAERR,
       {"holds no business key"}},
      {"permission",
       keyFileError(k, keyFacts(Key::Read, Read::Open, {EACCES})),
       EX_NOINPUT,
       {"k: cannot be opened: Permission denied"}},
      {"symbolic link",
       keyFileError(k, keyFacts(Key::Read, Read::Open, {ELOOP})),
       EX_NOINPUT,
       {"is a symbolic link, which is not followed"}},
      {"directory",
       keyFileError(k, keyFacts(Key::Read, Read::TypeOrSize, {0, kDirectory, 4096})),
       EX_NOINPUT,
       {"k: is a directory, not a business key file (80 bytes)"}},
      {"empty",
       keyFileError(k, keyFacts(Key::Read, Read::TypeOrSize, {0, kRegular, 0})),
       EX_DATAERR,
       {"k: is empty, not a business key file (80 bytes)"}},
      {"too large",
       keyFileError(k, keyFacts(Key::Read, Read::TypeOrSize, {0, kRegular, 65577})),
       EX_DATAERR,
       {"k: is 65577 bytes, not a business key file"}},
      {"fstat failed",
       keyFileError(k, keyFacts(Key::Read, Read::TypeOrSize, {EIO, 0, 0})),
       EX_NOINPUT,
       {"k: cannot be examined: Input/output error"}},
      {"ended early",
       keyFileError(k, keyFacts(Key::Read, Read::Read, {0})),
       EX_IOERR,
       {"ended before it was read whole"}},
      {"read error",
       keyFileError(k, keyFacts(Key::Read, Read::Read, {EIO})),
       EX_IOERR,
       {"reading it failed: Input/output error"}},
      {"format",
       keyFileError(k, keyFacts(Key::Read, Read::Format)),
       EX_DATAERR,
       {"sealed container of another format or length"}},
      {"length",
       keyFileError(k, keyFacts(Key::Read, Read::Length)),
       EX_DATAERR,
       {"sealed container of another format or length"}},
      {"no cipher context",
       keyFileError(k, keyFacts(Key::Read, Read::AllocateContext)),
       EX_OSERR,
       {"no memory was left for a cipher context"}},
      {"another container key",
       keyFileError(k, keyFacts(Key::Read, Read::Authenticate)),
       EX_DATAERR,
       {"k: does not open under this build's container key (container key ID e26373fe7979e13b)"}},
      {"a path that needs escaping",
       keyFileError("a\nb", keyFacts(Key::Missing)),
       EX_NOINPUT,
       {"create-key \"a\\nb\" makes one"}},
  };
  expectRefusals({kRefusals.begin(), kRefusals.end() - 1}, k);
  expectRefusals({kRefusals.back()}, "a\nb");
}

KeyCreationFacts noKeyFacts() {
  KeyCreationFacts facts;
  facts.step = KeyCreationStep::Generate;
  return facts;
}

KeyCreationFacts sealFacts(DeploymentStep step) {
  KeyCreationFacts facts;
  facts.step = KeyCreationStep::Seal;
  facts.seal.step = step;
  return facts;
}

KeyCreationFacts writeFacts(ReplaceStep step, int error) {
  KeyCreationFacts facts;
  facts.step = KeyCreationStep::Write;
  facts.write.replace = {step, error};
  return facts;
}

TEST(FileMessagesTest, KeyCreationFailures) {
  using Write = ReplaceStep;
  const std::string k = "new.key";
  const std::vector<Refusal> kRefusals = {
      {"random source",
       keyCreationError(k, noKeyFacts()),
       EX_OSERR,
       {"the random source failed to give a key; no key file was created"}},
      {"temporary file",
       keyCreationError(k, writeFacts(Write::CreateTemporary, EACCES)),
       EX_CANTCREAT,
       {"cannot create its temporary file: Permission denied; no key file was created"}},
      {"write",
       keyCreationError(k, writeFacts(Write::WriteTemporary, ENOSPC)),
       EX_IOERR,
       {"writing its temporary file failed: No space left on device; no key file"}},
      {"rename",
       keyCreationError(k, writeFacts(Write::Rename, EXDEV)),
       EX_CANTCREAT,
       {"cannot be put in place: Invalid cross-device link; no key file was created"}},
      {"directory sync",
       keyCreationError(k, writeFacts(Write::SyncDirectory, EIO)),
       EX_IOERR,
       {"the new file is in place, but syncing its directory failed: Input/output error; it may "
        "not survive a power cut"}},
      {"directory open",
       keyCreationError(k, writeFacts(Write::OpenDirectory, EACCES)),
       EX_IOERR,
       {"the new file is in place"}},
      {"nonce",
       keyCreationError(k, sealFacts(DeploymentStep::GenerateNonce)),
       EX_OSERR,
       {"the random source failed to give a nonce; no key file was created"}},
      {"cipher context",
       keyCreationError(k, sealFacts(DeploymentStep::AllocateContext)),
       EX_OSERR,
       {"no memory was left for a cipher context; no key file was created"}},
      {"sealing",
       keyCreationError(k, sealFacts(DeploymentStep::Encrypt)),
       EX_SOFTWARE,
       {"the key could not be sealed; no key file was created"}},
  };
  expectRefusals(kRefusals, k);
}

TEST(FileMessagesTest, StoreRefusals) {
  using Load = RecordLoadStep;
  const std::string r = "r.bin";
  constexpr char kKeyId[] = "0123456789abcdef";  // the business key ID of k, as its caller gives it
  std::vector<BusinessRecord> repeated(kRecordSlotCount, testing::inactiveRecord());
  repeated[3] = testing::sampleNativeRecord();
  repeated[9] = testing::sampleNativeRecord();
  repeated[9].nativeName = "b";
  repeated[9].nativePath = "bin/b";
  const RecordLoadFacts duplicate = loadFacts(Load::DuplicateIdentity, {}, 9);
  const std::vector<Refusal> kRefusals = {
      {"missing",
       recordFileError(r, "k", kKeyId, loadFacts(Load::Open, {ENOENT}), {}),
       EX_NOINPUT,
       {"r.bin: there is no such file"}},
      {"permission",
       recordFileError(r, "k", kKeyId, loadFacts(Load::Open, {EACCES}), {}),
       EX_NOINPUT,
       {"r.bin: cannot be opened: Permission denied"}},
      {"directory",
       recordFileError(r, "k", kKeyId, loadFacts(Load::TypeOrSize, {0, kDirectory, 4096}), {}),
       EX_NOINPUT,
       {"r.bin: is a directory, not a record store (exactly 65536 bytes)"}},
      {"short",
       recordFileError(r, "k", kKeyId, loadFacts(Load::TypeOrSize, {0, kRegular, 1}), {}),
       EX_DATAERR,
       {"r.bin: is 1 byte, not a record store (exactly 65536 bytes)"}},
      {"ended early",
       recordFileError(r, "k", kKeyId, loadFacts(Load::Read, {0}), {}),
       EX_IOERR,
       {"ended before it was read whole"}},
      {"header",
       recordFileError(r, "k", kKeyId, loadFacts(Load::SlotHeader, {}, 5), {}),
       EX_DATAERR,
       {"r.bin: slot 5: its header is not that of a record slot"}},
      {"first slot does not open",
       recordFileError(r, "k", kKeyId, loadFacts(Load::SlotAuthentication, {}, 0), {}),
       EX_DATAERR,
       {"slot 0 does not open under the business key of k (business key ID 0123456789abcdef): "
        "the store was sealed under another business key, or it is damaged"}},
      {"a later slot does not open",
       recordFileError(r, "k", kKeyId, loadFacts(Load::SlotAuthentication, {}, 5), {}),
       EX_DATAERR,
       {"slot 5 does not open under the business key of k (business key ID 0123456789abcdef), "
        "though the slots before it do: the slot is damaged"}},
      {"a slot that does not open, the key's ID unknown",
       recordFileError(r, "k", "", loadFacts(Load::SlotAuthentication, {}, 0), {}),
       EX_DATAERR,
       {"slot 0 does not open under the business key of k: the store was sealed"}},
      {"plaintext header",
       recordFileError(r, "k", kKeyId, loadFacts(Load::SlotPlaintextHeader, {}, 2), {}),
       EX_DATAERR,
       {"slot 2: what it holds is not encoded as a record is"}},
      {"payload",
       recordFileError(r, "k", kKeyId, loadFacts(Load::SlotPayload, {}, 2), {}),
       EX_DATAERR,
       {"slot 2: what it holds is not encoded as a record is"}},
      {"rule",
       recordFileError(r, "k", kKeyId,
                       loadFacts(Load::RecordRule, {}, 7, RecordRuleStep::NativeCapacity), {}),
       EX_DATAERR,
       {"slot 7: its record breaks a rule: its arguments and environment do not fit in a slot"}},
      {"generation",
       recordFileError(r, "k", kKeyId, loadFacts(Load::GenerationMismatch, {}, 4), {}),
       EX_DATAERR,
       {"slot 4: the generation in its header differs"}},
      {"duplicate",
       recordFileError(r, "k", kKeyId, duplicate, repeated),
       EX_DATAERR,
       {"r.bin: slot 9 (svc): identifier \"svc\" is also the identifier of slot 3 (svc): "
        "identifiers must differ"}},
  };
  expectRefusals(kRefusals, r);
}

TEST(FileMessagesTest, StoreWriteFailuresSayWhetherAStoreWasThere) {
  const struct {
    ReplaceStep step;
    int error;
    int status;
    const char* words;
  } kCases[] = {
      {ReplaceStep::CreateTemporary, EACCES, EX_CANTCREAT,
       "r.bin: cannot create its temporary file: Permission denied; "},
      {ReplaceStep::WriteTemporary, ENOSPC, EX_IOERR,
       "r.bin: writing its temporary file failed: No space left on device; "},
      {ReplaceStep::Rename, EXDEV, EX_CANTCREAT,
       "r.bin: cannot be put in place: Invalid cross-device link; "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words);
    for (const bool replacing : {true, false}) {
      const OperatorError error = storeWriteError("r.bin", {c.step, c.error}, replacing);
      EXPECT_EQ(error.status, c.status);
      EXPECT_EQ(error.message,
                std::string(c.words) + (replacing ? "it is unchanged" : "no store was written"));
    }
  }
  for (const ReplaceStep step : {ReplaceStep::OpenDirectory, ReplaceStep::SyncDirectory}) {
    for (const bool replacing : {true, false}) {
      const OperatorError error = storeWriteError("r.bin", {step, EIO}, replacing);
      EXPECT_EQ(error.status, EX_IOERR);
      EXPECT_EQ(error.message,
                "r.bin: the new file is in place, but syncing its directory failed: Input/output "
                "error; it may not survive a power cut");
    }
  }
}

// rekey and stage word a pair that reads back but reports otherwise through one refusal: each
// names what it wrote its own way, and both name the pair it came from alike.
TEST(FileMessagesTest, APairThatReadsBackOtherwiseIsOneRefusal) {
  const std::string oldKey = "old key.bin", newKey = "new.key", records = "r.bin",
                    newRecords = "new.bin", directory = "staged";
  PairFacts pair;
  pair.step = PairStep::Differs;
  const OperatorError rekeyed =
      pairError({oldKey, newKey, records, newRecords}, pair, {{newKey, newRecords}, {}});
  EXPECT_EQ(rekeyed.status, EX_SOFTWARE);
  EXPECT_EQ(rekeyed.message, "new.bin: under new.key it does not report what r.bin does under " +
                                 shownPath(oldKey) +
                                 "; rekey removed new.key and new.bin, so nothing is left behind");

  StageFacts stage;
  stage.step = StageStep::Differs;
  const OperatorError staged = stageError({oldKey, records, directory}, stage);
  EXPECT_EQ(staged.status, EX_SOFTWARE);
  EXPECT_EQ(staged.message, "staged: the staged pair does not report what r.bin does under " +
                                shownPath(oldKey) + "; nothing was staged");
}

}  // namespace
}  // namespace business
