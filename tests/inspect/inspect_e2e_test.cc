// Runs the real business-inspect, built with its data directory in the build tree, on stores
// made by the real business-provision (both use the build's container key).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/process.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::fileExists;
using testing::ProgramRun;
using testing::readFile;
using testing::runProgram;
using testing::Stream;

const std::string kDataDir = BUSINESS_E2E_DATA_DIR;
const std::string kInspector = BUSINESS_INSPECT_E2E;
const std::string kKeyPath = kDataDir + "/.key";
const std::string kRecordsPath = kDataDir + "/records.bin";
constexpr char kMarker[] = "RECORD_INSPECTION_COMPLETE=1\n";

constexpr char kMixedManifest[] = R"({"records": [
  {"slot": 2, "kind": "native", "generation": 7, "identifier": "svc", "nativeName": "a",
   "nativePath": "bin/a", "arguments": ["-q"], "environment": ["A=1"]},
  {"slot": 5, "kind": "apkService", "generation": 3, "identifier": "push", "apkName": "pusher",
   "apkPackage": "com.example.push", "apkServiceClass": ".PushService",
   "apkHex64": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
   "apkHex32": "0123456789abcdef0123456789abcdef", "environment": ["MODE=fast"]},
  {"slot": 7, "active": false, "kind": "native", "generation": 9},
  {"slot": 8, "kind": "native", "generation": 4294967295, "identifier": "max",
   "nativeName": "max", "nativePath": "bin/max"}
]})";
// Fingerprints computed independently from the framed fields (Python's hashlib).
constexpr char kMixedOutput[] =
    "RECORD=svc:7:0:c6b5ee0c0b6af30d63a5b62a528d45a7d05960eb560495668b40e1d6f3e630ac\n"
    "RECORD=push:3:1:cee2f803e594bb9d40cc656317dd2a55315f12b3cb5387dc0d75e7bbddefa5cf\n"
    "RECORD=max:4294967295:0:d82a4a414360dde583b625540f8db7c2583e145ed414c5122ce20966d4790840\n"
    "RECORD_INSPECTION_COMPLETE=1\n";

class InspectE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(kDataDir.c_str(), 0700);
    ::unlink(kKeyPath.c_str());
    ::unlink(kRecordsPath.c_str());
  }

  void provision(std::string_view manifest) {
    ASSERT_EQ(runProgram(BUSINESS_PROVISION, {"create-key", kKeyPath}).status, 0);
    const std::string manifestPath = scratch_.file("manifest.json");
    testing::writeFile(manifestPath, asBytes(manifest));
    const auto sealed =
        runProgram(BUSINESS_PROVISION, {"seal", kKeyPath, manifestPath, kRecordsPath});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
  }

  static testing::ProcessResult inspect(const std::vector<std::string>& arguments = {},
                                        const std::vector<std::string>& environment = {}) {
    return runProgram(BUSINESS_INSPECT_E2E, arguments, environment);
  }

  testing::TempDir scratch_;
};

TEST_F(InspectE2eTest, MixedStorePrintsActiveRecordsInSlotOrder) {
  provision(kMixedManifest);
  const auto result = inspect();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kMixedOutput);
  EXPECT_EQ(result.err, "");
}

TEST_F(InspectE2eTest, ArgumentsAndEnvironmentChangeNothing) {
  provision(kMixedManifest);
  const auto result = inspect({"--help", "/etc/passwd", ""},
                              {"OPENSSL_CONF=/nonexistent", "HOME=/", "LANG=tr_TR.UTF-8", "=x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kMixedOutput);
}

TEST_F(InspectE2eTest, AllInactiveStorePrintsOnlyTheMarker) {
  provision(R"({"records": []})");
  const auto result = inspect();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kMarker);
}

TEST_F(InspectE2eTest, MissingKeyFile) {
  const auto result = inspect();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fileExists(kKeyPath));
  EXPECT_TRUE(testing::entriesStartingWith(kDataDir, ".key").empty());
}

TEST_F(InspectE2eTest, RejectedKeyFileIsLeftAlone) {
  provision(kMixedManifest);
  Bytes key = readFile(kKeyPath);
  key.back() ^= 1;
  testing::writeFile(kKeyPath, key);
  const auto result = inspect();
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(kKeyPath), key);
}

TEST_F(InspectE2eTest, RejectedRecordFiles) {
  provision(kMixedManifest);
  const Bytes records = readFile(kRecordsPath);
  Bytes shorter(records.begin(), records.end() - 1);
  Bytes flipped = records;
  flipped[5 * 512 + 100] ^= 0x80;
  for (const Bytes& contents : {shorter, flipped}) {
    testing::writeFile(kRecordsPath, contents);
    const auto result = inspect();
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
  ASSERT_EQ(::unlink(kRecordsPath.c_str()), 0);
  EXPECT_EQ(inspect().status, 3);
}

std::size_t lineCount(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// How a run ends, and what it leaves on its output streams where they are pipes.
struct Outcome {
  int status;  // -1 when it ended by |signal|
  int signal;
  const char* out;
  std::size_t errorLines;
};
Outcome exitsWith(int status, const char* out = "", std::size_t errorLines = 0) {
  return {status, 0, out, errorLines};
}
Outcome killedBy(int signal) { return {-1, signal, "", 0}; }

// The ways a report can fail to reach its reader, and starts with standard descriptors closed.
// A report counts as delivered only when the program exits 0; every row leaves the data
// directory as it found it. Rows name their program and command line, so the table holds any
// program that writes a report to standard output.
TEST_F(InspectE2eTest, ReportDeliveryAndMissingStandardDescriptors) {
  provision(kMixedManifest);
  const auto before = testing::directoryContents(kDataDir);
  constexpr Stream kClosed = Stream::Closed;
  const struct {
    const char* name;
    ProgramRun run;
    Outcome outcome;
  } kCases[] = {
      {"standard output on a full device",
       {.program = kInspector, .output = Stream::DevFull},
       exitsWith(1)},
      {"standard output closed", {.program = kInspector, .output = kClosed}, exitsWith(1)},
      {"broken pipe, SIGPIPE ignored",
       {.program = kInspector, .output = Stream::BrokenPipe, .ignoreSigpipe = true},
       exitsWith(1)},
      {"broken pipe, SIGPIPE with its default action",
       {.program = kInspector, .output = Stream::BrokenPipe},
       killedBy(SIGPIPE)},
      {"full device, standard error closed",
       {.program = kInspector, .output = Stream::DevFull, .error = kClosed},
       exitsWith(1)},
      {"standard output and error closed",
       {.program = kInspector, .output = kClosed, .error = kClosed},
       exitsWith(1)},
      {"broken pipe, SIGPIPE ignored, standard error closed",
       {.program = kInspector,
        .output = Stream::BrokenPipe,
        .error = kClosed,
        .ignoreSigpipe = true},
       exitsWith(1)},
      {"standard input closed",
       {.program = kInspector, .input = kClosed},
       exitsWith(0, kMixedOutput)},
      {"standard error closed",
       {.program = kInspector, .error = kClosed},
       exitsWith(0, kMixedOutput)},
      {"standard input and error closed",
       {.program = kInspector, .input = kClosed, .error = kClosed},
       exitsWith(0, kMixedOutput)},
      {"all three closed",
       {.program = kInspector, .input = kClosed, .output = kClosed, .error = kClosed},
       exitsWith(1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = runProgram(c.run);
    EXPECT_EQ(result.status, c.outcome.status);
    EXPECT_EQ(result.signal, c.outcome.signal);
    EXPECT_EQ(result.out, c.run.output == Stream::Pipe ? c.outcome.out : "");
    EXPECT_EQ(lineCount(result.err), c.outcome.errorLines) << result.err;
    EXPECT_EQ(testing::directoryContents(kDataDir), before);
  }
}

#if defined(BUSINESS_LARGE_ALLOCATIONS_FAIL)
// Memory running out ends the inspector abnormally, and it says nothing on any stream: no
// message of the C++ runtime naming the exception.
TEST_F(InspectE2eTest, AllocationFailureAbortsSilently) {
  provision(kMixedManifest);
#if defined(BUSINESS_TESTS_EMULATED)
  // For the emulated program's loader only; the emulator's own would refuse a foreign library.
  const std::string preload = "QEMU_SET_ENV=LD_PRELOAD=" BUSINESS_LARGE_ALLOCATIONS_FAIL;
#else
  const std::string preload = "LD_PRELOAD=" BUSINESS_LARGE_ALLOCATIONS_FAIL;
#endif
  const auto result = inspect({}, {preload});
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.out, "");
  std::string err = result.err;
#if defined(BUSINESS_TESTS_EMULATED)
  // The emulator names the signal on the program's standard error itself.
  if (err == "qemu: uncaught target signal 6 (Aborted) - core dumped\n") err.clear();
#endif
  EXPECT_EQ(err, "");
}
#endif

// A key or record file failure is reported by its own status whatever became of the output.
TEST_F(InspectE2eTest, KeyAndRecordFailuresKeepTheirStatusWhenOutputFails) {
  const ProgramRun kRuns[] = {
      {.program = kInspector, .output = Stream::DevFull},
      {.program = kInspector, .output = Stream::Closed},
      {.program = kInspector, .output = Stream::BrokenPipe, .ignoreSigpipe = true},
      {.program = kInspector, .output = Stream::BrokenPipe},
  };
  for (const ProgramRun& run : kRuns) EXPECT_EQ(runProgram(run).status, 2) << "no key file";
  provision(kMixedManifest);
  Bytes records = readFile(kRecordsPath);
  records[2 * 512 + 100] ^= 1;
  testing::writeFile(kRecordsPath, records);
  for (const ProgramRun& run : kRuns) EXPECT_EQ(runProgram(run).status, 3) << "rejected records";
}

}  // namespace
}  // namespace business
