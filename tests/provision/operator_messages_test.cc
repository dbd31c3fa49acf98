#include "tools/provision/operator_messages.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include "tests/support/record_fixtures.h"
#include "tools/provision/container_key_id.h"

namespace business {
namespace {

TEST(OperatorMessagesTest, ContainerKeyIdOfTheTestKey) {
  // SHA-256 of "business container key id v1" and the bytes 0x40 to 0x5f, from Python's hashlib.
  EXPECT_EQ(containerKeyId(), "e26373fe7979e13b");
}

TEST(OperatorMessagesTest, RecordErrorsNameThePathSlotAndIdentifier) {
  Manifest manifest;
  manifest.slots.assign(kRecordSlotCount, BusinessRecord{});
  manifest.slots[4] = testing::sampleNativeRecord();
  manifest.recordOfSlot[4] = 2;
  EXPECT_EQ(recordErrorMessage(manifest, 4, "native business record identity is invalid"),
            "records[2]: slot 4 (identifier \"svc\"): native business record identity is invalid");
  manifest.slots[4].identifier = "line\nbreak" + std::string(60, 'x');
  EXPECT_EQ(recordErrorMessage(manifest, 4, "business identifier or path is invalid"),
            "records[2]: slot 4 (identifier \"line\\nbreak" + std::string(30, 'x') +
                "\"...): business identifier or path is invalid");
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

  std::vector<BusinessRecord> repeated(kRecordSlotCount, testing::inactiveRecord());
  repeated[3] = testing::sampleNativeRecord();
  repeated[9] = testing::sampleNativeRecord();
  EXPECT_EQ(firstRejectedSlot(repeated), 9u);
  EXPECT_EQ(
      recordFileError("r.bin", "k", "business record set contains a duplicate identity", repeated)
          .message,
      "r.bin: slot 9 (identifier \"svc\"): business record set contains a duplicate identity");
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
