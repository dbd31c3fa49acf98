// Runs the real business-provision binary.

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/process.h"
#include "tests/support/test_util.h"
#include "tools/provision/manifest.h"

namespace business {
namespace {

using testing::readFile;
using testing::runProgram;
using testing::TempDir;

testing::ProcessResult provision(const std::vector<std::string>& arguments) {
  return runProgram(BUSINESS_PROVISION, arguments);
}

std::string fileText(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

class ProvisionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(provision({"create-key", key_}).status, 0); }
  std::string writeManifest(std::string_view text) {
    const std::string path = dir_.file("manifest-" + std::to_string(++manifests_) + ".json");
    testing::writeFile(path, asBytes(text));
    return path;
  }

  TempDir dir_;
  const std::string key_ = dir_.file(".key");
  const std::string records_ = dir_.file("records.bin");
  int manifests_ = 0;
};

TEST_F(ProvisionTest, CreateKeyKeepsAValidKeyAndRefusesAnInvalidOne) {
  const Bytes key = readFile(key_);
  const auto again = provision({"create-key", key_});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "kept the existing business key " + key_ + "\n");
  EXPECT_EQ(readFile(key_), key);

  const std::string plain = dir_.file("plain");
  testing::writeFile(plain, Bytes(40, 'k'));
  const auto refused = provision({"create-key", plain});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "business-provision: " + plain + ": business key is missing or invalid\n");
  EXPECT_EQ(readFile(plain), Bytes(40, 'k'));
}

TEST_F(ProvisionTest, DemoManifestSurvivesSealAndShow) {
  const auto sealed = provision({"seal", key_, BUSINESS_DEMO_MANIFEST, records_});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(readFile(records_).size(), 65536u);
  EXPECT_EQ(testing::fileMode(records_), 0600u);

  const auto shown = provision({"show", key_, records_});
  ASSERT_EQ(shown.status, 0) << shown.err;
  std::vector<BusinessRecord> fromDemo;
  std::vector<BusinessRecord> fromShow;
  std::string message;
  ASSERT_TRUE(parseManifest(fileText(BUSINESS_DEMO_MANIFEST), &fromDemo, &message));
  ASSERT_TRUE(parseManifest(shown.out, &fromShow, &message)) << message;
  EXPECT_EQ(fromShow, fromDemo);

  const std::string again = dir_.file("again.bin");
  ASSERT_EQ(provision({"seal", key_, writeManifest(shown.out), again}).status, 0);
  EXPECT_EQ(provision({"show", key_, again}).out, shown.out);
  EXPECT_NE(readFile(again), readFile(records_)) << "every seal draws fresh nonces";
}

TEST_F(ProvisionTest, FailedSealsWriteNothing) {
  const std::string native = R"("kind": "native", "nativeName": "n", "nativePath": "bin/n")";
  const struct {
    std::string manifest;
    std::string message;
  } kCases[] = {
      {"{", "MANIFEST: manifest is not valid JSON"},
      {R"({"records": [{"slot": 17, "identifier": "x", "environment": ["NOEQUALS"], )" + native +
           "}]}",
       "slot 17: business environment entry is invalid"},
      {R"({"records": [{"slot": 3, "identifier": "x", )" + native + R"(}, {"slot": 9,
         "identifier": "x", "kind": "native", "nativeName": "m", "nativePath": "bin/m"}]})",
       "slot 9: business record set contains a duplicate identity"},
      {R"({"records": [{"slot": 1, "kind": "native", "extra": 1}]})",
       "MANIFEST: manifest record 1 (slot 1): unknown field \"extra\""},
  };
  testing::writeFile(records_, Bytes(65536, 0x5a));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.manifest);
    const std::string manifest = writeManifest(c.manifest);
    const auto result = provision({"seal", key_, manifest, records_});
    std::string expected = c.message;
    if (expected.starts_with("MANIFEST")) expected.replace(0, 8, manifest);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "business-provision: " + expected + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(records_), Bytes(65536, 0x5a));
    EXPECT_TRUE(testing::entriesStartingWith(dir_.path(), "records.bin.tmp.").empty());
  }
  const auto noKey = provision({"seal", dir_.file("none"), writeManifest("{}"), records_});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_EQ(noKey.err,
            "business-provision: " + dir_.file("none") + ": business key is missing or invalid\n");
}

TEST_F(ProvisionTest, ShowNamesTheRejectedSlot) {
  ASSERT_EQ(provision({"seal", key_, BUSINESS_DEMO_MANIFEST, records_}).status, 0);
  Bytes records = readFile(records_);
  records[4 * 512 + 300] ^= 1;
  testing::writeFile(records_, records);
  const auto result = provision({"show", key_, records_});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "business-provision: " + records_ + ": slot 4: business slot authentication failed\n");

  testing::writeFile(records_, Bytes(100, 0));
  EXPECT_EQ(
      provision({"show", key_, records_}).err,
      "business-provision: " + records_ + ": business record file has invalid type or size\n");
}

TEST_F(ProvisionTest, Usage) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"seal"}, {"show", "a"}, {"frobnicate", "x"}}) {
    const auto result = provision(arguments);
    EXPECT_EQ(result.status, 64);
    EXPECT_TRUE(result.err.starts_with("usage: business-provision")) << result.err;
  }
  const auto help = provision({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: business-provision"));
}

}  // namespace
}  // namespace business
