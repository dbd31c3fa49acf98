#include "tools/provision/operator_messages.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include "tests/support/record_fixtures.h"
#include "tests/validation/validation_cases.h"
#include "tools/provision/container_key_id.h"
#include "validation/duplicate_identities.h"
#include "validation/record_rules.h"

namespace business {
namespace {

TEST(OperatorMessagesTest, ContainerKeyIdOfTheTestKey) {
  // SHA-256 of "business container key id v1" and the bytes 0x40 to 0x5f, from Python's hashlib.
  EXPECT_EQ(containerKeyId(), "e26373fe7979e13b");
}

// A manifest of 128 slots holding |records| at |slots|, named by records[0], records[1], ...
Manifest manifestWith(const std::vector<std::pair<std::size_t, BusinessRecord>>& records) {
  Manifest manifest;
  manifest.slots.assign(kRecordSlotCount, BusinessRecord{});
  for (std::size_t i = 0; i < records.size(); ++i) {
    manifest.slots[records[i].first] = records[i].second;
    manifest.recordOfSlot[records[i].first] = i;
  }
  return manifest;
}

// The library's message for the records, as the tool's check gets it: every record, then the set.
std::string libraryMessage(const Manifest& manifest) {
  std::string errorText;
  for (const BusinessRecord& record : manifest.slots) {
    if (!validateBusinessRecord(record, &errorText)) return errorText;
  }
  checkDuplicateIdentities(manifest.slots, &errorText);
  return errorText;
}

// Every refusal of the validation tests is worded from a diagnosis: never the library's bare
// message, and always at the slot of the refused record.
TEST(OperatorMessagesTest, EveryRefusalIsDiagnosed) {
  for (const auto& cases :
       {testing::nativeValidationCases(), testing::apkServiceValidationCases()}) {
    for (const testing::ValidationCase& c : cases) {
      if (c.message == nullptr) continue;
      SCOPED_TRACE(c.name);
      const Manifest manifest = manifestWith({{6, c.record}});
      const std::string message = recordErrorMessage(manifest, libraryMessage(manifest));
      EXPECT_TRUE(message.starts_with("slot 6")) << message;
      EXPECT_NE(message.find(": records[0]"), std::string::npos) << message;
      EXPECT_EQ(message.find(c.message), std::string::npos) << message;
    }
  }
  for (const testing::DuplicateCase& c : testing::duplicateIdentityCases()) {
    if (c.message == nullptr || c.records.size() > kRecordSlotCount) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::size_t, BusinessRecord>> records;
    for (std::size_t i = 0; i < c.records.size(); ++i) records.emplace_back(i, c.records[i]);
    const Manifest manifest = manifestWith(records);
    // The tool validates every record first, so a later invalid record may come first.
    const std::string library = libraryMessage(manifest);
    ASSERT_FALSE(library.empty());
    const std::string message = recordErrorMessage(manifest, library);
    EXPECT_TRUE(message.starts_with("slot ")) << message;
    EXPECT_EQ(message.find(library), std::string::npos) << message;
  }
}

TEST(OperatorMessagesTest, RecordErrorsFollowTheInspectorsOrder) {
  BusinessRecord invalid = testing::sampleNativeRecord();
  invalid.identifier = "late";
  invalid.nativeName = "late";
  invalid.nativePath = "/bin/late";
  BusinessRecord repeat = testing::sampleNativeRecord();
  repeat.nativeName = "b";
  repeat.nativePath = "bin/b";
  // The inspector validates every slot before it looks for repetitions: the invalid record in
  // slot 9 is reported, not the repeated identifier in slot 5.
  const Manifest both =
      manifestWith({{9, invalid}, {5, repeat}, {2, testing::sampleNativeRecord()}});
  EXPECT_TRUE(recordErrorMessage(both, libraryMessage(both))
                  .starts_with("slot 9 (late): records[0].nativePath \"/bin/late\": must be "));
  // Without it, the repetition, with both slots and the records that name them.
  const Manifest repeated = manifestWith({{5, repeat}, {2, testing::sampleNativeRecord()}});
  EXPECT_TRUE(
      recordErrorMessage(repeated, libraryMessage(repeated))
          .starts_with("slot 5 (svc): records[0].identifier \"svc\" is also the identifier of "
                       "slot 2 (records[1].identifier): "));
  // A message the diagnosis does not account for is kept, with the record's path and slot.
  EXPECT_EQ(recordErrorMessage(both, "some other refusal"),
            "records[0]: slot 9 (identifier \"late\"): some other refusal");
}

TEST(OperatorMessagesTest, InactiveRecordsNamingFieldsAreRefused) {
  Manifest manifest =
      manifestWith({{3, testing::inactiveRecord(2)}, {4, testing::inactiveRecord()}});
  manifest.slots[3].nativePath = "bin/a";
  manifest.namedFields[3] = {"nativePath", "environment"};
  EXPECT_TRUE(inactiveRecordError(manifest, 3)
                  ->starts_with("slot 3: records[0].nativePath \"bin/a\", "
                                "records[0].environment []: an inactive record keeps nothing"));
  EXPECT_EQ(inactiveRecordError(manifest, 4), std::nullopt);
  EXPECT_EQ(inactiveRecordError(manifestWith({{4, testing::sampleNativeRecord()}}), 4),
            std::nullopt);
}

TEST(OperatorMessagesTest, StoreFailuresNameTheSlotAndTheProbableCause) {
  std::vector<BusinessRecord> loaded(5, testing::inactiveRecord());
  const struct {
    std::vector<BusinessRecord> loaded;
    const char* errorText;
    const char* message;
  } kCases[] = {
      {{},
       "business slot authentication failed",
       "r.bin: slot 0: business slot authentication failed; the store was sealed under another "
       "business key than the one in k, or it is damaged"},
      {loaded, "business slot authentication failed",
       "r.bin: slot 5: business slot authentication failed; the slot is damaged, since the slots "
       "before it open under this key"},
      {loaded, "business slot header is invalid", "r.bin: slot 5: business slot header is invalid"},
  };
  for (const auto& c : kCases) {
    const OperatorError error = recordFileError("r.bin", "k", c.errorText, c.loaded);
    EXPECT_EQ(error.status, EX_DATAERR);
    EXPECT_EQ(error.message, c.message);
  }

  // A store that loads whole fails only on a repetition, named without manifest paths.
  std::vector<BusinessRecord> repeated(kRecordSlotCount, testing::inactiveRecord());
  repeated[3] = testing::sampleNativeRecord();
  repeated[9] = testing::sampleNativeRecord();
  repeated[9].identifier = "other";
  const OperatorError error =
      recordFileError("r.bin", "k", "business record set contains a duplicate identity", repeated);
  EXPECT_EQ(error.status, EX_DATAERR);
  EXPECT_TRUE(error.message.starts_with(
      "r.bin: slot 9 (other): nativeName \"a\" is also the name of slot 3 (svc), its nativeName: "))
      << error.message;
}

TEST(OperatorMessagesTest, KeyCreationFailuresGetTheirStatus) {
  const struct {
    const char* errorText;
    int status;
  } kCases[] = {
      {"create encrypted deployment record failed (errno 13)", EX_CANTCREAT},
      {"replace deployment record failed (errno 21)", EX_CANTCREAT},
      {"write encrypted deployment record failed (errno 28)", EX_IOERR},
      {"sync deployment record directory failed (errno 5)", EX_IOERR},
      {"unable to generate business key", EX_OSERR},
      {"unable to generate deployment record nonce", EX_OSERR},
      {"unable to encrypt deployment record", EX_SOFTWARE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.errorText);
    EXPECT_EQ(keyCreationError("k", c.errorText).status, c.status);
  }
  EXPECT_EQ(keyCreationError("k", "write encrypted deployment record failed (errno 28)").message,
            "k: write encrypted deployment record failed (errno 28): No space left on device");
}

}  // namespace
}  // namespace business
