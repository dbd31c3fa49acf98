// loadBusinessRecords and decodeRecordSlots: whole stores, file failures and faults, and the
// slot that fails.

#include "records/record_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "tests/support/enum_printing.h"
#include "tests/support/fault_injection.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::buildRecordImage;
using testing::Call;
using testing::FaultPlan;
using testing::inactiveRecord;
using testing::kTestBusinessKey;
using testing::putSlot;
using testing::sampleApkServiceRecord;
using testing::sampleNativeRecord;
using testing::sealRecord;
using testing::sealSlot;
using testing::TempDir;

constexpr char kHeaderMessage[] = "business slot header is invalid";
constexpr char kAuthMessage[] = "business slot authentication failed";

// The fourth record gets its own identifier, name and path because a repeat of the first record's
// would make the whole set a duplicate. Its generation is the largest a 32-bit field holds.
std::vector<BusinessRecord> mixedRecords() {
  BusinessRecord second = sampleNativeRecord();
  second.identifier = "worker";
  second.nativeName = "worker";
  second.nativePath = "sbin/worker";
  second.generation = 4294967295u;
  return {sampleNativeRecord(), inactiveRecord(9, true), sampleApkServiceRecord(), second};
}

// Everything one call gave back, copied out so that a test can check the outputs together,
// including those of a failed call.
struct Loaded {
  bool accepted;
  std::vector<BusinessRecord> records;
  std::string errorText;
  RecordLoadFacts facts;
};

// The cores, with the error text that their operations write from the facts (WrappersTest below
// holds the operations to that).
Loaded decodeImage(const Bytes& image, std::string errorText = "") {
  std::vector<BusinessRecord> records = {inactiveRecord(), inactiveRecord()};
  const RecordLoadFacts facts = openRecordImage(image, kTestBusinessKey, records);
  writeRecordLoadMessage(facts, &errorText);
  return {!facts.failed(), records, errorText, facts};
}

Loaded loadFile(const std::string& path) {
  std::vector<BusinessRecord> records = {inactiveRecord()};
  std::string errorText = "stale";
  const RecordLoadFacts facts =
      loadBusinessRecordsAt(FileAt::path(path), kTestBusinessKey, records);
  writeRecordLoadMessage(facts, &errorText);
  return {!facts.failed(), records, errorText, facts};
}

TEST(LoadBusinessRecordsTest, LoadsAMixedStoreInSlotOrder) {
  TempDir dir;
  const std::vector<BusinessRecord> records = mixedRecords();
  testing::writeFile(dir.file("records.bin"), buildRecordImage(records));
  const Loaded loaded = loadFile(dir.file("records.bin"));
  ASSERT_TRUE(loaded.accepted) << loaded.errorText;
  EXPECT_EQ(loaded.errorText, "stale") << "success writes no message";
  EXPECT_EQ(loaded.facts.step, RecordLoadStep::None);
  EXPECT_EQ(loaded.facts.failedRule, RecordRuleStep::None);
  ASSERT_EQ(loaded.records.size(), kRecordSlotCount);
  for (std::size_t i = 0; i < kRecordSlotCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loaded.records[i], i < records.size() ? records[i] : inactiveRecord());
  }
}

TEST(LoadBusinessRecordsTest, AllInactiveLoadsTo128InactiveRecords) {
  const Loaded loaded = decodeImage(buildRecordImage({}));
  ASSERT_TRUE(loaded.accepted);
  ASSERT_EQ(loaded.records.size(), 128u);
  EXPECT_TRUE(std::none_of(loaded.records.begin(), loaded.records.end(),
                           [](const BusinessRecord& r) { return r.active; }));
}

TEST(LoadBusinessRecordsTest, FileFailures) {
  TempDir dir;
  const Bytes image = buildRecordImage(mixedRecords());
  testing::writeFile(dir.file("valid"), image);
  ASSERT_EQ(::symlink(dir.file("valid").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  testing::writeFile(dir.file("65535"), Bytes(image.begin(), image.end() - 1));
  Bytes longer = image;
  longer.push_back(0);
  testing::writeFile(dir.file("65537"), longer);

  const std::string typeOrSize = "business record file has invalid type or size";
  using Step = RecordLoadStep;
  const struct {
    const char* name;
    std::string message;
    RecordLoadStep step;
    RefusedFile file;  // the size only for a regular file
  } kCases[] = {
      {"missing",
       "open business record failed (errno " + std::to_string(ENOENT) + ")",
       Step::Open,
       {ENOENT, 0, 0}},
      {"link",
       "open business record failed (errno " + std::to_string(ELOOP) + ")",
       Step::Open,
       {ELOOP, 0, 0}},
      {"directory", typeOrSize, Step::TypeOrSize, {0, S_IFDIR, 0}},
      {"fifo", typeOrSize, Step::TypeOrSize, {0, S_IFIFO, 0}},
      {"65535", typeOrSize, Step::TypeOrSize, {0, S_IFREG, 65535}},
      {"65537", typeOrSize, Step::TypeOrSize, {0, S_IFREG, 65537}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Loaded loaded = loadFile(dir.file(c.name));
    EXPECT_FALSE(loaded.accepted);
    EXPECT_EQ(loaded.errorText, c.message);
    EXPECT_EQ(loaded.records.size(), 1u) << "the list is untouched";
    EXPECT_EQ(loaded.facts.step, c.step);
    EXPECT_EQ(loaded.facts.file.error, c.file.error);
    EXPECT_EQ(loaded.facts.file.type, c.file.type);
    if (c.file.type == S_IFREG) {
      EXPECT_EQ(loaded.facts.file.size, c.file.size);
    }
    EXPECT_EQ(loaded.facts.failedRule, RecordRuleStep::None);
  }
}

TEST(LoadBusinessRecordsTest, ReadFaults) {
  TempDir dir;
  testing::writeFile(dir.file("records.bin"), buildRecordImage(mixedRecords()));
  {
    FaultPlan plan;
    // The first read is interrupted and the later ones are kept short, so loading succeeds only if
    // the loader retries after EINTR and goes on until it has the whole image.
    plan.fail({Call::Read, 1, -1, EINTR}).limitTransfers(1000);
    EXPECT_TRUE(loadFile(dir.file("records.bin")).accepted);
  }
  // The first fault makes the third read return 0, as if the file had shrunk after its size was
  // checked; the second makes the first read fail with EIO. Both give the same message, and only
  // the recorded error tells them apart.
  for (const testing::Fault& fault :
       {testing::Fault{Call::Read, 3, 0, 0}, testing::Fault{Call::Read, 1, -1, EIO}}) {
    FaultPlan plan;
    // Without the limit one read could take the whole image, and the fault set for the third read
    // would never be reached.
    plan.fail(fault).limitTransfers(1000);
    const Loaded loaded = loadFile(dir.file("records.bin"));
    EXPECT_FALSE(loaded.accepted);
    EXPECT_EQ(loaded.errorText, "business record read was truncated");
    EXPECT_EQ(loaded.facts.step, RecordLoadStep::Read);
    EXPECT_EQ(loaded.facts.file.error, fault.error) << "none when the file ended early";
    // The descriptor is closed once on the failing path as well: zero would be a leak, and two
    // could close a descriptor that is no longer the loader's.
    EXPECT_EQ(plan.count(Call::Close), 1);
  }
}

TEST(DecodeRecordSlotsTest, WrongImageOrNoList) {
  std::string errorText = "stale";
  const Bytes image = buildRecordImage({});
  EXPECT_FALSE(decodeRecordSlots(image, kTestBusinessKey, nullptr, &errorText));
  EXPECT_EQ(errorText, "business record file must be exactly 65536 bytes");
  const Loaded shorter = decodeImage(Bytes(image.begin(), image.end() - 1), "stale");
  EXPECT_FALSE(shorter.accepted);
  EXPECT_EQ(shorter.errorText, "business record file must be exactly 65536 bytes");
  EXPECT_EQ(shorter.records.size(), 2u) << "the list is untouched";
  EXPECT_EQ(shorter.facts.step, RecordLoadStep::ImageSize);
}

// Takes the image by value and returns the altered copy, so several cases can start from one
// intact image. An offset past the end throws from at() instead of writing outside the buffer.
Bytes flipBit(Bytes image, std::size_t offset, int bit) {
  image.at(offset) = static_cast<std::uint8_t>(image.at(offset) ^ (1u << bit));
  return image;
}

Bytes setByte(Bytes image, std::size_t offset, std::uint8_t value) {
  image.at(offset) = value;
  return image;
}

TEST(DecodeRecordSlotsTest, SlotFaults) {
  const Bytes image = buildRecordImage(mixedRecords());
  const std::size_t slot2 = 2 * kRecordSlotSize;

  Bytes swapped = image;
  std::swap_ranges(swapped.begin() + 3 * 512, swapped.begin() + 4 * 512, swapped.begin() + 4 * 512);
  Bytes zeroSlot = image;
  std::fill_n(zeroSlot.begin() + 5 * 512, 512, 0);
  BusinessKey otherKey = kTestBusinessKey;
  otherKey[0] ^= 1;
  Bytes otherKeySlot = image;
  putSlot(otherKeySlot, 2, sealRecord(2, sampleApkServiceRecord(), otherKey));
  // Sealed correctly, but the header's generation differs from the plaintext's.
  Bytes generationMismatch = image;
  putSlot(generationMismatch, 2,
          sealSlot(2, testing::encodePlaintext(sampleApkServiceRecord()), 4));
  // The same mismatch with a bad payload: decoding comes first.
  SlotPlaintext badPayload = testing::encodePlaintext(sampleApkServiceRecord());
  badPayload[0] = 7;
  Bytes mismatchAndBadPayload = image;
  putSlot(mismatchAndBadPayload, 2, sealSlot(2, badPayload, 4));
  // An identifier that fills its field with no NUL after it.
  SlotPlaintext unterminated = testing::encodePlaintext(sampleApkServiceRecord());
  std::fill_n(unterminated.begin() + 8, 32, 'p');
  Bytes unterminatedIdentifier = image;
  putSlot(unterminatedIdentifier, 2,
          sealSlot(2, unterminated, sampleApkServiceRecord().generation));
  BusinessRecord duplicate = sampleNativeRecord();
  duplicate.nativeName = "other";
  duplicate.nativePath = "other";
  Bytes duplicateAt9 = image;
  putSlot(duplicateAt9, 9, sealRecord(9, duplicate));

  using Step = RecordLoadStep;
  const struct {
    const char* name;
    Bytes image;
    std::size_t recordsBefore;  // records accepted before the failing slot
    const char* message;
    RecordLoadStep step;
    std::size_t slot;  // that the facts name
  } kCases[] = {
      {"magic", setByte(image, slot2 + 3, '2'), 2, kHeaderMessage, Step::SlotHeader, 2},
      {"version", setByte(image, slot2 + 4, 2), 2, kHeaderMessage, Step::SlotHeader, 2},
      {"reserved byte 5", setByte(image, slot2 + 5, 1), 2, kHeaderMessage, Step::SlotHeader, 2},
      {"slot index", setByte(image, slot2 + 7, 3), 2, kHeaderMessage, Step::SlotHeader, 2},
      {"high byte of the slot index", setByte(image, slot2 + 6, 1), 2, kHeaderMessage,
       Step::SlotHeader, 2},
      {"plaintext length", setByte(image, slot2 + 25, 0xd5), 2, kHeaderMessage, Step::SlotHeader,
       2},
      {"reserved byte 26", setByte(image, slot2 + 26, 1), 2, kHeaderMessage, Step::SlotHeader, 2},
      {"reserved byte 27", setByte(image, slot2 + 27, 1), 2, kHeaderMessage, Step::SlotHeader, 2},
      {"swapped slots", swapped, 3, kHeaderMessage, Step::SlotHeader, 3},
      {"all-zero slot", zeroSlot, 5, kHeaderMessage, Step::SlotHeader, 5},
      {"header generation bit", flipBit(image, slot2 + 11, 0), 2, kAuthMessage,
       Step::SlotAuthentication, 2},
      {"header nonce bit", flipBit(image, slot2 + 12, 7), 2, kAuthMessage, Step::SlotAuthentication,
       2},
      {"ciphertext bit", flipBit(image, slot2 + 28 + 200, 3), 2, kAuthMessage,
       Step::SlotAuthentication, 2},
      {"tag bit", flipBit(image, slot2 + 511, 0), 2, kAuthMessage, Step::SlotAuthentication, 2},
      {"sealed under another key", otherKeySlot, 2, kAuthMessage, Step::SlotAuthentication, 2},
      {"generation mismatch", generationMismatch, 2, "business slot generation mismatch",
       Step::GenerationMismatch, 2},
      {"mismatch and bad payload", mismatchAndBadPayload, 2,
       "business slot plaintext header is invalid", Step::SlotPlaintextHeader, 2},
      {"identifier without its NUL", unterminatedIdentifier, 2,
       "APK service slot payload is invalid", Step::SlotPayload, 2},
      {"duplicate identity at slot 9", duplicateAt9, 128,
       "business record set contains a duplicate identity", Step::DuplicateIdentity, 9},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Loaded loaded = decodeImage(c.image);
    EXPECT_FALSE(loaded.accepted);
    EXPECT_EQ(loaded.errorText, c.message);
    EXPECT_EQ(loaded.records.size(), c.recordsBefore);
    EXPECT_EQ(loaded.facts.step, c.step);
    EXPECT_EQ(loaded.facts.slot, c.slot);
  }
}

// A slot that opens but holds a record breaking a rule (sealed by another tool) names the rule
// step it fails; a repetition names the later of the two records.
TEST(DecodeRecordSlotsTest, FactsNameTheRuleAndTheRepetition) {
  const auto sealedWith = [](std::size_t offset, std::uint8_t byte) {
    SlotPlaintext plaintext = testing::encodePlaintext(sampleNativeRecord());
    plaintext[offset] = byte;
    Bytes image = buildRecordImage(mixedRecords());
    putSlot(image, 6, sealSlot(6, plaintext, sampleNativeRecord().generation));
    return image;
  };
  const struct {
    const char* name;
    Bytes image;
    RecordRuleStep failedRule;
    const char* message;
  } kRules[] = {
      {"identifier \" vc\"", sealedWith(8, ' '), RecordRuleStep::Identifier,
       "business identifier or path is invalid"},
      {"nativePath \"/in/a\"", sealedWith(72, '/'), RecordRuleStep::NativeIdentity,
       "native business record identity is invalid"},
  };
  for (const auto& c : kRules) {
    SCOPED_TRACE(c.name);
    const Loaded loaded = decodeImage(c.image);
    EXPECT_FALSE(loaded.accepted);
    EXPECT_EQ(loaded.errorText, c.message);
    EXPECT_EQ(loaded.records.size(), 6u);
    EXPECT_EQ(loaded.facts.step, RecordLoadStep::RecordRule);
    EXPECT_EQ(loaded.facts.slot, 6u);
    EXPECT_EQ(loaded.facts.failedRule, c.failedRule);
  }

  BusinessRecord repeat = sampleNativeRecord();
  repeat.identifier = "other";
  repeat.nativePath = "sbin/a";
  Bytes image = buildRecordImage(mixedRecords());
  putSlot(image, 100, sealRecord(100, repeat));
  const Loaded loaded = decodeImage(image);
  EXPECT_FALSE(loaded.accepted);
  EXPECT_EQ(loaded.records.size(), 128u);
  EXPECT_EQ(loaded.facts.step, RecordLoadStep::DuplicateIdentity);
  EXPECT_EQ(loaded.facts.slot, 100u);
  EXPECT_EQ(loaded.facts.failedRule, RecordRuleStep::None);
}

TEST(DecodeRecordSlotsTest, GenerationMismatchKeepsAnEarlierMessage) {
  Bytes image = buildRecordImage({});
  // The plaintext says generation 1 and the header says 2. The slot is sealed with that header, so
  // it authenticates and only the comparison of the two numbers fails.
  putSlot(image, 0, sealSlot(0, testing::encodePlaintext(inactiveRecord(1)), 2));
  EXPECT_EQ(decodeImage(image, "").errorText, "business slot generation mismatch");
  EXPECT_EQ(decodeImage(image, "earlier").errorText, "earlier");
}

TEST(DecodeRecordSlotsTest, FailureAtSlot100LeavesExactly100Records) {
  Bytes image = buildRecordImage({});
  // Byte 300 lies in the ciphertext, past the 28 header bytes, so the header check passes and
  // authentication fails. Slots 0 to 99 have been decoded by then and stay in the list.
  image[100 * kRecordSlotSize + 300] ^= 0x10;
  const Loaded loaded = decodeImage(image);
  EXPECT_FALSE(loaded.accepted);
  EXPECT_EQ(loaded.errorText, kAuthMessage);
  EXPECT_EQ(loaded.records.size(), 100u);
}

// The call that sets up the file's one keyed context, and the call that opens one slot.
#if defined(BUSINESS_CRYPTO_OPENSSL)
constexpr Call kKeyingCall = Call::CipherContextNew;
// For authenticated ciphers OpenSSL checks the tag in the final decryption call, so it runs once
// per slot and making it fail stands for a slot that does not open.
constexpr Call kSlotOpeningCall = Call::DecryptFinal;
#else
constexpr Call kKeyingCall = Call::AeadContextInit;
constexpr Call kSlotOpeningCall = Call::AeadOpen;
#endif

TEST(DecodeRecordSlotsTest, OneKeyedContextOpensEverySlot) {
  const Bytes image = buildRecordImage(mixedRecords());
  // Created after the image is built, so that the calls made while sealing are not counted. With
  // no fault set, the plan just counts.
  FaultPlan plan;
  EXPECT_TRUE(decodeImage(image).accepted);
  EXPECT_EQ(plan.count(kKeyingCall), 1);
  EXPECT_EQ(plan.count(kSlotOpeningCall), 128);
}

TEST(DecodeRecordSlotsTest, CryptoLibraryFailures) {
  const Bytes image = buildRecordImage({});
  const struct {
    const char* name;
    Bytes image;
    // Calls are counted from 1, so the fourth opening is that of slot 3. A result of 0 is how
    // these library calls report failure.
    testing::Fault fault;
    std::size_t recordsBefore;
    const char* message;
  } kCases[] = {
      {"no keyed context", image, {kKeyingCall, 1, 0, 0}, 0, kAuthMessage},
      {"opening of slot 3 fails", image, {kSlotOpeningCall, 4, 0, 0}, 3, kAuthMessage},
      // The context is set up once a slot has passed its header checks, so those still come
      // first.
      {"bad first header and no context",
       setByte(image, 3, '2'),
       {kKeyingCall, 1, 0, 0},
       0,
       kHeaderMessage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FaultPlan plan;
    plan.fail(c.fault);
    const Loaded loaded = decodeImage(c.image);
    EXPECT_FALSE(loaded.accepted);
    EXPECT_EQ(loaded.errorText, c.message);
    EXPECT_EQ(loaded.records.size(), c.recordsBefore);
    // Compares addresses, not text. This works because each case stores one of the two message
    // constants themselves; a copy of the same words would choose the wrong step.
    EXPECT_EQ(loaded.facts.step, c.message == kAuthMessage ? RecordLoadStep::SlotAuthentication
                                                           : RecordLoadStep::SlotHeader);
    EXPECT_EQ(loaded.facts.slot, c.recordsBefore);
  }
}

// Every step of a load, reached through loadBusinessRecords or decodeRecordSlots and through their
// cores on the same input: the operation's error text is recordLoadMessage of the core's facts,
// replacing what the text held or, for the summary messages, written only while it was empty.
TEST(RecordLoadWrappersTest, MessagesAreMadeFromTheFacts) {
  TempDir dir;
  const Bytes image = buildRecordImage(mixedRecords());
  testing::writeFile(dir.file("records.bin"), image);
  ASSERT_EQ(::mkdir(dir.file("directory").c_str(), 0700), 0);
  const auto withSlot2 = [&image](const SlotPlaintext& plaintext, std::uint32_t generation) {
    Bytes changed = image;
    putSlot(changed, 2, sealSlot(2, plaintext, generation));
    return changed;
  };
  const BusinessRecord native = sampleNativeRecord();
  const BusinessRecord apk = sampleApkServiceRecord();
  const auto nativeWith = [&native](std::size_t offset, std::size_t count, std::uint8_t byte) {
    SlotPlaintext plaintext = testing::encodePlaintext(native);
    std::fill_n(plaintext.begin() + static_cast<std::ptrdiff_t>(offset), count, byte);
    return plaintext;
  };
  SlotPlaintext apkUnterminated = testing::encodePlaintext(apk);
  std::fill_n(apkUnterminated.begin() + 8, 32, 'p');
  SlotPlaintext badHeader = testing::encodePlaintext(apk);
  badHeader[0] = 7;
  BusinessRecord repeat = native;
  repeat.nativeName = "other";
  repeat.nativePath = "other";
  Bytes duplicate = image;
  putSlot(duplicate, 9, sealRecord(9, repeat));
  BusinessKey otherKey = kTestBusinessKey;
  otherKey[0] ^= 1;
  Bytes otherKeySlot = image;
  putSlot(otherKeySlot, 2, sealRecord(2, apk, otherKey));

  using Step = RecordLoadStep;
  const struct {
    const char* name;
    RecordLoadStep step;
    bool replaces;
    Bytes image;            // decoded when |file| is empty
    std::string file = "";  // else loaded from this file
    std::vector<testing::Fault> faults = {};
  } kCases[] = {
      {"missing file", Step::Open, true, {}, dir.file("missing")},
      {"directory", Step::TypeOrSize, true, {}, dir.file("directory")},
      {"read error", Step::Read, true, {}, dir.file("records.bin"), {{Call::Read, 1, -1, EIO}}},
      {"short image", Step::ImageSize, true, Bytes(image.begin(), image.end() - 1)},
      {"slot header", Step::SlotHeader, true, setByte(image, 2 * kRecordSlotSize, 'C')},
      {"another key", Step::SlotAuthentication, true, otherKeySlot},
      {"plaintext header", Step::SlotPlaintextHeader, true, withSlot2(badHeader, apk.generation)},
      {"native text field", Step::SlotPayload, true,
       withSlot2(nativeWith(8, 32, 'p'), native.generation)},
      {"native list area", Step::SlotPayload, false,
       withSlot2(nativeWith(201, 1, 1), native.generation)},
      {"APK service text field", Step::SlotPayload, false,
       withSlot2(apkUnterminated, apk.generation)},
      {"record rule", Step::RecordRule, true, withSlot2(nativeWith(8, 1, ' '), native.generation)},
      {"generation", Step::GenerationMismatch, false,
       withSlot2(testing::encodePlaintext(apk), apk.generation + 1)},
      {"duplicate identity", Step::DuplicateIdentity, true, duplicate},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each load under a plan of its own, so that each meets the case's faults.
    const auto underFaults = [&c](const auto& load) {
      FaultPlan plan;
      for (const testing::Fault& fault : c.faults) plan.fail(fault);
      return load();
    };
    const RecordLoadFacts facts = underFaults([&c] {
      std::vector<BusinessRecord> records;
      return c.file.empty()
                 ? openRecordImage(c.image, kTestBusinessKey, records)
                 : loadBusinessRecordsAt(FileAt::path(c.file), kTestBusinessKey, records);
    });
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(recordLoadMessageReplaces(facts), c.replaces);
    const std::string message = recordLoadMessage(facts);
    EXPECT_FALSE(message.empty());
    for (const std::string before : {"", "earlier"}) {
      std::string errorText = before;
      const bool accepted = underFaults([&c, &errorText] {
        std::vector<BusinessRecord> records;
        return c.file.empty() ? decodeRecordSlots(c.image, kTestBusinessKey, &records, &errorText)
                              : loadBusinessRecords(c.file, kTestBusinessKey, &records, &errorText);
      });
      EXPECT_FALSE(accepted);
      EXPECT_EQ(errorText, c.replaces || before.empty() ? message : before) << before;
    }
  }
}

}  // namespace
}  // namespace business
