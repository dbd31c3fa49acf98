// Encoding and sealing slots, checked against the decoder: known slots, round trips, and what
// both refuse.

#include "records/record_sealing.h"

#include <gtest/gtest.h>

#include <set>

#include "records/record_file.h"
#include "records/slot_payload.h"
#include "tests/support/enum_printing.h"
#include "tests/support/fault_injection.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::fromHex;
using testing::HexBytes;
using testing::kTestBusinessKey;

// Two slots sealed under kTestBusinessKey by an independent implementation (Python's
// cryptography package, with the plaintexts laid out from the format description): slot 0
// holds the native sample record (generation 7), slot 1 an APK service record.
constexpr char kKnownSlot0[] =
    "425352310100000000000007a1b2c3d4e5f60718293a4b5c01d400009048abf697caba5ccb4e91c8ccb2accec9cc33"
    "a3"
    "cb96c883f5953ab27cdd884cdd3ee7d40e1c93876252945e5d9dc28da8af0ef7154bb68114932c579016f24f863887"
    "1e"
    "9c696239269c8e657400d86bbf762b40bfc0c7c05e81e67fffe8850d680ddb391cb0589dbfbf1a0f27627f5085f04a"
    "79"
    "fb56337669bf3423e6990bdc6fa7a5a3047b39ba592c78ea1fddefd704d7b77b3bc7fc7ad739d5f289efef786b285a"
    "94"
    "5043538b78807cd5e82efd46132c6107ca291f20c7f44a82bc92118e5808b93353f49da796dbbac5f3654e4c9635e4"
    "43"
    "f3c50896c004b465e74bb81ea3201ab5dc38eb5be7b8b461329df6eaf14b754f520825b5a2e689732a6a1229af2c85"
    "4c"
    "2b3ce1237d61d9cbcd8861ef8a88169e14d5d46618859970ed915cc3164a48fe63e0cc47dd9ac7168306f126d2900e"
    "9a"
    "ec8c351f9a060dfd9670b1cab02cccec1c7d887c75d0475e1ba951c69725615068f024adfa18ada8406c2bff7320fc"
    "d8"
    "1ae4a4eff4cc0369a238ac5d8fe23b49666e240b8f873c0c922158246cf745ef96fa3a0a6b4acd9e203ae1dadbdf47"
    "9f"
    "16755da8fbb3d0a282b2f936ed59993d11c5c39cc1047ea1dbdf046eed468420eab305cb6d8513beb9c435ebbf740b"
    "7a"
    "d8558ec24e04cfcbc0f30f6d06762648a574aecb9dae17bcecb1d34050260558";
// Sealing gives the same bytes again only with the nonce used the first time, so it is kept beside
// the slot it belongs to.
constexpr char kKnownNonce0[] = "a1b2c3d4e5f60718293a4b5c";
constexpr char kKnownSlot1[] =
    "4253523101000001ffffffff0f1e2d3c4b5a69788796a5b401d400006a1e2eae4379f9adb875588912fc55d63ab832"
    "31"
    "812d6bbad621152f7197ecfec6b92d828ba116f9d7a0d43367fd363829cb3b711e580c9ed1f4e8b647498c60b29f0a"
    "31"
    "7310dbc8fce831b77a48828af30c1659c1623a6f90cfc5cbc0bbfcaa39bd32962c31e1d579107599ccd97aa2439222"
    "54"
    "3c5c8be6d18fed60d23af1e1760623738738371e31cdb9f77894a03f445630e9c6caf801f11e70327841a31940e9ba"
    "5d"
    "fbbf3816f4763fbd91357adcd646903ad138d9166a8b3e2731cfac6db08a2046582e6fa6a154c871f96c516fdac419"
    "cb"
    "9ccac3ff152befed872cccfe1a7029bf4b8ed4dd611c8bf713f2e08dd314a45af2de6ba4bb5d2dbff47455a10d7a6b"
    "3e"
    "cc3714a4fab0aaf9ada3dc38424e74607c44d4099d66a0018e4b650adc0bc9b6eb407cd008b6ad29f351e5f8816612"
    "be"
    "ed8025f14f694eefe7555d2db16a4647b9b20d74b31768fec651b189c7d6afe2468bcd400e8b57fade8579f840aee6"
    "21"
    "01c4fef1af3e267c9a55534b4a1d82be3cd2c61ab788207b0c5adb6471a28916d184c5a7bbc38954d421a7756566f4"
    "b9"
    "628c53811bae26f245bebcbf92d245c82cd03532674bdf79427aff00a691698eec2b6d188c748e1d654ef441d3a578"
    "28"
    "5222253c2dd150b5ea912bd447d7cb04f1e44c597f1fc5da1ff2713640190076";
constexpr char kKnownNonce1[] = "0f1e2d3c4b5a69788796a5b4";

// The APK service record of slot 1: the sample record with another generation and environment.
BusinessRecord knownApkServiceRecord() {
  BusinessRecord record = testing::sampleApkServiceRecord();
  record.generation = 4294967295u;
  // The second entry is an empty string: it must survive as an entry of its own and not be dropped
  // or taken for the end of the list.
  record.environment = {"MODE=fast", ""};
  return record;
}

TEST(RecordSealingTest, KnownSlotsDecodeAndReproduce) {
  const struct {
    std::uint16_t index;
    const char* slotHex;
    const char* nonceHex;
    BusinessRecord record;
  } kCases[] = {
      {0, kKnownSlot0, kKnownNonce0, testing::sampleNativeRecord()},
      {1, kKnownSlot1, kKnownNonce1, knownApkServiceRecord()},
  };
  Bytes image = testing::buildRecordImage({});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.index);
    const Bytes known = fromHex(c.slotHex);
    ASSERT_EQ(known.size(), kRecordSlotSize);
    std::copy(known.begin(), known.end(), image.begin() + c.index * kRecordSlotSize);

    SlotPlaintext plaintext;
    ASSERT_FALSE(encodeSlotPayload(c.record, plaintext).failed());
    RecordSlot sealed;
    ASSERT_TRUE(sealRecordSlot(c.index, kTestBusinessKey, c.record.generation, plaintext,
                               fromHex(c.nonceHex), sealed));
    EXPECT_EQ(HexBytes(sealed), HexBytes(known));
  }
  std::vector<BusinessRecord> records;
  std::string errorText;
  ASSERT_TRUE(decodeRecordSlots(image, kTestBusinessKey, &records, &errorText)) << errorText;
  EXPECT_EQ(records[0], kCases[0].record);
  EXPECT_EQ(records[1], kCases[1].record);
}

TEST(RecordSealingTest, RoundTripsRecordsOfBothKinds) {
  BusinessRecord full = testing::sampleNativeRecord();
  full.identifier = std::string(31, 'i');
  full.nativeName = std::string(31, 'n');
  full.nativePath = std::string(31, 'a') + "/" + std::string(31, 'b') + "/" + std::string(31, 'c') +
                    "/" + std::string(31, 'd');
  full.arguments = testing::listOf({"", std::string(100, 'x'), "--flag=1"});
  // The totals noted here work out if each entry costs its length plus 2 bytes and each list 2
  // more: arguments 2 + (2 + 0) + (2 + 100) + (2 + 8) = 116, environment 2 + (2 + 2) + (2 + 102) =
  // 110.
  full.environment =
      testing::listOf({"A=", "B=" + std::string(100, 'y')});  // 116 + 110 of 264 bytes
  BusinessRecord manyArguments = testing::sampleNativeRecord();
  // Sixty-four entries are accepted, while the failure cases below refuse 65 empty ones. The
  // number of entries is therefore limited as well as their bytes.
  manyArguments.arguments = StringList(64, "a");
  manyArguments.environment.clear();
  BusinessRecord apkFull = knownApkServiceRecord();
  // Has no "=" in it: the NAME=value form is demanded of native records, not of APK service
  // records.
  apkFull.environment = testing::listOf({std::string(130, 'e')});
  BusinessRecord apkEmpty = knownApkServiceRecord();
  apkEmpty.environment.clear();

  const std::vector<BusinessRecord> records = {full,
                                               manyArguments,
                                               apkFull,
                                               apkEmpty,
                                               testing::inactiveRecord(77, true),
                                               testing::inactiveRecord(0, false)};
  std::vector<BusinessRecord> withDistinctIdentities;
  for (std::size_t i = 0; i < records.size(); ++i) {
    BusinessRecord record = records[i];
    // The active records come from two samples and would repeat each other's identities, which the
    // decoder refuses. Each gets values made from its index: record 0 becomes "r0", "x.y.r0" and
    // "bin/r0". Inactive records are left alone, since a slot stores only a header for them and
    // extra fields would not come back.
    if (record.active) {
      record.identifier = "r" + std::to_string(i);
      (record.apkService ? record.apkPackage : record.nativeName) = "x.y.r" + std::to_string(i);
      if (!record.apkService) record.nativePath = "bin/r" + std::to_string(i);
    }
    withDistinctIdentities.push_back(record);
  }
  std::vector<BusinessRecord> loaded;
  std::string errorText;
  ASSERT_TRUE(decodeRecordSlots(testing::buildRecordImage(withDistinctIdentities), kTestBusinessKey,
                                &loaded, &errorText))
      << errorText;
  for (std::size_t i = 0; i < withDistinctIdentities.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loaded[i], withDistinctIdentities[i]);
  }
}

TEST(RecordSealingTest, EncodingRefusesWhatDecodingRefuses) {
  BusinessRecord invalid = testing::sampleNativeRecord();
  invalid.environment = {"NOEQUALS"};
  SlotPlaintext plaintext;
  const SealFacts refused = encodeSlotPayload(invalid, plaintext);
  EXPECT_EQ(refused.step, SealStep::RecordRule);
  EXPECT_EQ(refused.failedRule, RecordRuleStep::NativeEnvironment);

  // An inactive record keeps only its header, whatever its fields say.
  BusinessRecord inactive = invalid;
  inactive.active = false;
  ASSERT_FALSE(encodeSlotPayload(inactive, plaintext).failed());
  std::string errorText;
  BusinessRecord decoded;
  ASSERT_TRUE(decodeSlotPayload(plaintext, &decoded, &errorText));
  EXPECT_EQ(decoded, testing::inactiveRecord(inactive.generation));
  EXPECT_TRUE(std::all_of(plaintext.begin() + kPlaintextHeaderSize, plaintext.end(),
                          [](std::uint8_t b) { return b == 0; }));
}

TEST(RecordSealingTest, DecodedPlaintextReencodesToTheSameBytes) {
  for (const char* hex : {kKnownSlot0, kKnownSlot1}) {
    const Bytes slot = fromHex(hex);
    const std::size_t index = hex == kKnownSlot0 ? 0 : 1;
    SlotPlaintext plaintext;
    std::uint32_t generation = 0;
    ASSERT_TRUE(openRecordSlot(slot, index, kTestBusinessKey, plaintext, &generation, nullptr));
    BusinessRecord record;
    ASSERT_TRUE(decodeSlotPayload(plaintext, &record, nullptr));
    SlotPlaintext again;
    ASSERT_FALSE(encodeSlotPayload(record, again).failed());
    EXPECT_EQ(HexBytes(again), HexBytes(plaintext));
  }
}

// 128 records in slot order: native, APK service and inactive ones of both kinds.
std::vector<BusinessRecord> fullList() {
  // Active records sit in the first and last slot and in between, so an error at either end of the
  // loop over slots would show. The last one has its own identifier, name and path because it
  // starts as a copy of the sample in slot 0.
  std::vector<BusinessRecord> records(kRecordSlotCount, testing::inactiveRecord());
  records[0] = testing::sampleNativeRecord();
  records[5] = knownApkServiceRecord();
  records[9] = testing::inactiveRecord(12, true);
  records[127] = testing::sampleNativeRecord();
  records[127].identifier = "last";
  records[127].nativeName = "last";
  records[127].nativePath = "sbin/last";
  records[127].generation = 4294967295u;
  return records;
}

TEST(SealRecordSlotsTest, RoundTripsThroughTheDecoder) {
  const std::vector<BusinessRecord> records = fullList();
  Bytes image = {1, 2, 3};
  ASSERT_EQ(sealRecordSlots(records, kTestBusinessKey, image).step, SealStep::None);
  ASSERT_EQ(image.size(), kRecordFileSize);
  std::vector<BusinessRecord> decoded;
  std::string errorText;
  ASSERT_TRUE(decodeRecordSlots(image, kTestBusinessKey, &decoded, &errorText)) << errorText;
  EXPECT_EQ(decoded, records);

  // Every slot has a nonce of its own, and every seal draws new ones.
  std::set<Bytes> nonces;
  for (std::size_t slot = 0; slot < kRecordSlotCount; ++slot) {
    const auto header = image.begin() + static_cast<std::ptrdiff_t>(slot * kRecordSlotSize);
    nonces.emplace(header + 12, header + 24);
  }
  EXPECT_EQ(nonces.size(), kRecordSlotCount);
  Bytes again;
  ASSERT_FALSE(sealRecordSlots(records, kTestBusinessKey, again).failed());
  EXPECT_NE(again, image);
  BusinessKey otherKey = kTestBusinessKey;
  otherKey[31] ^= 1;
  EXPECT_FALSE(decodeRecordSlots(image, otherKey, &decoded, nullptr)) << "sealed under the key";
}

TEST(SealRecordSlotsTest, StopsAtTheFirstSlotThatFails) {
  const auto with = [](std::size_t slot, auto change) {
    std::vector<BusinessRecord> records = fullList();
    change(records[slot]);
    return records;
  };
  const struct {
    const char* name;
    std::vector<BusinessRecord> records;
    std::vector<testing::Fault> faults;
    SealStep step;
    std::size_t slot;
    RecordRuleStep failedRule;
  } kCases[] = {
      {"127 records",
       std::vector<BusinessRecord>(127),
       {},
       SealStep::ListSize,
       0,
       RecordRuleStep::None},
      {"environment entry of slot 0",
       with(0, [](BusinessRecord& r) { r.environment = {"NOEQUALS"}; }),
       {},
       SealStep::RecordRule,
       0,
       RecordRuleStep::NativeEnvironment},
      {"package of slot 5",
       with(5, [](BusinessRecord& r) { r.apkPackage = "abc.def"; }),
       {},
       SealStep::RecordRule,
       5,
       RecordRuleStep::ApkServiceIdentity},
      {"lists of the last slot",
       with(127, [](BusinessRecord& r) { r.arguments = StringList(65); }),
       {},
       SealStep::RecordRule,
       127,
       RecordRuleStep::NativeCapacity},
      {"the first of two",
       with(9,
            [](BusinessRecord& r) {
              r.active = true;
              r.identifier = "..";
            }),
       {},
       SealStep::RecordRule,
       9,
       RecordRuleStep::Identifier},
      {"nonce of slot 3",
       fullList(),
       {{testing::Call::RandBytes, 4, 0, 0}},
       SealStep::Nonce,
       3,
       RecordRuleStep::None},
      {"cipher of slot 1",
       fullList(),
       {{testing::Call::CipherContextNew, 2, 0, 0}},
       SealStep::Seal,
       1,
       RecordRuleStep::None},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes image;
    SealFacts facts;
    {
      testing::FaultPlan plan;
      for (const testing::Fault& fault : c.faults) plan.fail(fault);
      facts = sealRecordSlots(c.records, kTestBusinessKey, image);
    }
    EXPECT_EQ(facts.step, c.step);
    EXPECT_EQ(facts.slot, c.slot);
    EXPECT_EQ(facts.failedRule, c.failedRule);
  }
}

}  // namespace
}  // namespace business
