// recordFingerprint: the worked example, the framing of its fields, and fields of every
// length.

#include "inspect/fingerprint.h"

#include <gtest/gtest.h>

#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::sampleNativeRecord;
using testing::toHex;

std::string digestOf(std::string_view accumulator) { return toHex(sha256(asBytes(accumulator))); }
std::string fingerprintOf(const BusinessRecord& record) { return toHex(recordFingerprint(record)); }

TEST(AppendFramedFieldTest, FramesByLengthAlone) {
  std::string accumulator = "x";
  appendFramedField(accumulator, "");
  appendFramedField(accumulator, "0123456789");
  appendFramedField(accumulator, "a:1:");
  EXPECT_EQ(accumulator, "x0:10:01234567894:a:1:");
}

TEST(RecordFingerprintTest, WorkedExample) {
  constexpr char kAccumulator[] = "3:svc1:a5:bin/a0:0:0:0:0:1:71:02:-q3:A=1";
  static_assert(sizeof kAccumulator - 1 == 40);
  // sha256sum of the 40 accumulator bytes.
  constexpr char kDigest[] = "c6b5ee0c0b6af30d63a5b62a528d45a7d05960eb560495668b40e1d6f3e630ac";
  EXPECT_EQ(digestOf(kAccumulator), kDigest);
  EXPECT_EQ(fingerprintOf(sampleNativeRecord()), kDigest);
}

TEST(RecordFingerprintTest, FieldFraming) {
  BusinessRecord bare = sampleNativeRecord();
  bare.arguments.clear();
  bare.environment.clear();
  EXPECT_EQ(fingerprintOf(bare), digestOf("3:svc1:a5:bin/a0:0:0:0:0:1:71:0"));

  BusinessRecord maxGeneration = bare;
  maxGeneration.generation = 4294967295u;
  EXPECT_EQ(fingerprintOf(maxGeneration), digestOf("3:svc1:a5:bin/a0:0:0:0:0:10:42949672951:0"));

  BusinessRecord apk = testing::sampleApkServiceRecord();
  apk.environment = {"K=a:b:9", ""};
  EXPECT_EQ(fingerprintOf(apk),
            digestOf("4:push0:0:6:pusher16:com.example.push12:.PushService"
                     "64:00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"
                     "32:0123456789abcdef0123456789abcdef1:31:17:K=a:b:90:"));
}

// The framed fields reach the hash through a buffer of 1024 bytes: fields that fill it exactly
// (31 bytes of fixed fields, "989:" and 989 bytes), leave less room than a frame prefix, cross
// it and exceed it must hash as their accumulator, and so must fields of four digits' length.
TEST(RecordFingerprintTest, LongFieldsHashAsTheirAccumulator) {
  for (const std::vector<std::size_t>& sizes : std::vector<std::vector<std::size_t>>{
           {989, 3}, {980, 0, 1}, {477, 3}, {600, 600}, {1100}, {2000, 5, 700}, {9999, 10000}}) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    BusinessRecord record = sampleNativeRecord();
    record.arguments.clear();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      record.arguments.emplace_back(sizes[i], static_cast<char>('a' + i));
    }
    std::string accumulator = "3:svc1:a5:bin/a0:0:0:0:0:1:71:0";
    for (const RecordString& argument : record.arguments) {
      accumulator += std::to_string(argument.size()) + ":" + std::string(argument);
    }
    accumulator += "3:A=1";
    EXPECT_EQ(fingerprintOf(record), digestOf(accumulator));
  }
}

// Fields are copied into the buffer in ways that depend on their length: every length up to past
// the largest copied without the library's memcpy, each of distinct bytes, hashes as its
// accumulator.
TEST(RecordFingerprintTest, FieldsOfEveryShortLengthHashAsTheirAccumulator) {
  for (std::size_t length = 0; length <= 70; ++length) {
    BusinessRecord record = sampleNativeRecord();
    std::string argument;
    for (std::size_t i = 0; i < length; ++i) argument += static_cast<char>('!' + i);
    record.arguments = testing::listOf({argument, "-v"});
    const std::string accumulator =
        "3:svc1:a5:bin/a0:0:0:0:0:1:71:0" + std::to_string(length) + ":" + argument + "2:-v3:A=1";
    EXPECT_EQ(fingerprintOf(record), digestOf(accumulator)) << "length " << length;
  }
}

TEST(RecordFingerprintTest, CoversNeitherActiveNorWhereTheArgumentsEnd) {
  BusinessRecord record = sampleNativeRecord();
  BusinessRecord inactive = record;
  inactive.active = false;
  EXPECT_EQ(fingerprintOf(inactive), fingerprintOf(record));

  // The list lengths are not framed: the last argument moved to the front of the environment
  // gives the same accumulator. Stored fingerprints depend on this form.
  BusinessRecord moved = record;
  moved.environment.insert(moved.environment.begin(), moved.arguments.back());
  moved.arguments.pop_back();
  EXPECT_EQ(fingerprintOf(moved), fingerprintOf(record));

  BusinessRecord changed = record;
  changed.generation = 8;
  EXPECT_NE(fingerprintOf(changed), fingerprintOf(record));
}

}  // namespace
}  // namespace business
