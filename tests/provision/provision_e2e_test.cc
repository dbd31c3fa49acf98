// Runs the real business-provision binary: operator mistakes, the commands' output, the
// command-line conventions, and output that cannot be written.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>

#include "common/build_note.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "common/secure_wipe.h"
#include "common/unique_fd.h"
#include "keystore/business_key.h"
#include "tests/support/elf_fixtures.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"
#include "tools/provision/manifest/manifest.h"

namespace business {
namespace {

using testing::ProcessResult;
using testing::readFile;
using testing::runProgram;
using testing::TempDir;

// Runs the tool with the default streams and collects its status and output. Relative names in the
// arguments are resolved in the test's current directory, which the fixture sets to its own
// temporary one.
ProcessResult provision(const std::vector<std::string>& arguments) {
  return runProgram(BUSINESS_PROVISION, arguments);
}

// business-provision with |arguments| and the standard streams that |streams| sets up.
ProcessResult provision(const std::vector<std::string>& arguments, testing::ProgramRun streams) {
  // The setup is taken by value, so the program and arguments can be filled in here while the
  // caller's copy stays usable for further runs.
  streams.program = BUSINESS_PROVISION;
  streams.arguments = arguments;
  return runProgram(streams);
}

// Copies by range and not as a C string, so NUL bytes in sealed files are kept and comparisons see
// the full contents.
std::string fileText(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Everything under a directory: each entry's type, and a file's bytes or a link's target.
using Snapshot = std::map<std::string, std::string>;

// Records one entry and, for a directory, what lies below it. lstat describes a symbolic link
// itself, so a link replaced by a copy of its target shows as a change. FIFOs and devices are
// noted as "special" without being opened, since opening a FIFO to read would wait for a writer.
// An entry whose lstat fails is left out, which shows as a missing key when two snapshots are
// compared.
void addToSnapshot(const std::string& path, const std::string& name, Snapshot& snapshot) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISREG(status.st_mode)) {
    snapshot[name] = "file:" + fileText(path);
  } else if (S_ISLNK(status.st_mode)) {
    char target[4096];
    // readlink does not terminate the text and returns its length, so the string is built from
    // that length. The -1 of a failure is raised to 0 and gives an empty target.
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    snapshot[name] =
        "link:" + std::string(target, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
  } else if (S_ISDIR(status.st_mode)) {
    snapshot[name] = "directory";
    DIR* dir = ::opendir(path.c_str());
    // A directory that could not be opened gives a null entry at once, so the loop ends before
    // readdir could be called on a null pointer.
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
      const std::string child = entry->d_name;
      // Following "." would enter the same directory again without end, and ".." would leave the
      // tree being recorded.
      if (child != "." && child != "..")
        addToSnapshot(path + "/" + child, name + "/" + child, snapshot);
    }
    if (dir != nullptr) ::closedir(dir);
  } else {
    snapshot[name] = "special";
  }
}

// The root is named ".", so a file k appears as "./k"; tests that add expected entries use these
// names. Modes and times are not part of a snapshot, and tests that care about a mode check it
// separately.
Snapshot snapshotOf(const std::string& directory) {
  Snapshot snapshot;
  addToSnapshot(directory, ".", snapshot);
  return snapshot;
}

// The one line a failure must leave on standard error.
void expectOneErrorLine(const ProcessResult& result, std::string_view fragment) {
  // The prefix, the final line feed and the count of one together mean that standard error holds
  // one complete message and nothing else. A file name with a raw line feed in it would raise the
  // count. An empty fragment is found in any text, so callers may pass one when the wording does
  // not matter.
  EXPECT_TRUE(result.err.starts_with("business-provision: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find(fragment), std::string::npos) << result.err;
}

// The container key ID this build prints: the first 8 bytes of SHA-256 over the label and the
// key, computed here from the key file the build was configured with.
std::string containerKeyIdOfThisBuild() {
  // 64 hex digits are the 32 bytes of the key; cutting there drops whatever follows them in the
  // file, such as a line feed.
  const Bytes key = testing::fromHex(fileText(BUSINESS_CONTAINER_KEY_HEX).substr(0, 64));
  const ByteView label = asBytes("business container key id v1");
  Bytes input(label.begin(), label.end());
  input.insert(input.end(), key.begin(), key.end());
  // Eight bytes of the digest give the 16 hex digits that the tool prints.
  return testing::toHex(ByteView(sha256(input)).first(8));
}

// The business key ID of the key file |path|, computed here from the key that loadBusinessKey
// gives, with libcrypto's one-shot SHA256 over the label and the key.
std::string businessKeyIdOf(const std::string& path) {
  BusinessKey key{};
  // A load failure is recorded and the function goes on with the zero-initialized key, so the
  // comparison made by the caller fails as well.
  EXPECT_TRUE(loadBusinessKey(path, false, &key, nullptr)) << path;
  const std::string_view label = "business key id v1";
  // The label comes before the key in the hashed bytes and differs from the one for container
  // keys, so the same 32 bytes would get different IDs in the two roles.
  SecretBytes input(label.begin(), label.end());
  input.insert(input.end(), key.begin(), key.end());
  // The key is wiped as soon as it has been copied into the hash input, and the input once the
  // digest exists; what is returned comes from the digest alone.
  wipeBusinessKey(&key);
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(input.data(), input.size(), digest);
  secureWipeContents(input);
  return testing::toHex(ByteView(digest).first(8));
}

// The line seal, check and show end with on standard error when they succeed.
std::string keyNotice(const std::string& path) {
  // The full line with its line feed, so tests can compare standard error for equality and thereby
  // also show that no warning was printed.
  return "business-provision: business key " + path + ": business key ID " + businessKeyIdOf(path) +
         "\n";
}

// An array and not a pointer, because sizeof is used for its length when it is written to a FIFO.
// The record leaves out "active" and "generation"; it counts as active, with generation 0, as the
// change lines of later tests show.
constexpr char kOneNative[] = R"({"records": [{"slot": 4, "kind": "native", "identifier": "svc",
  "nativeName": "svc", "nativePath": "bin/svc"}]})";

// business-provision with |arguments| and its |sync|-th fsync held up (held_sync.c) until a
// signal is pending or |release| exists; it appends to |mark| once it is there.
testing::ProgramRun heldAtSync(std::vector<std::string> arguments, int sync,
                               const std::string& mark, const std::string& release = {}) {
  testing::ProgramRun run{.program = BUSINESS_PROVISION, .arguments = std::move(arguments)};
  run.environment = {
#if defined(BUSINESS_TESTS_EMULATED)
    // For the emulated program's loader only; the emulator's own would refuse it.
    "QEMU_SET_ENV=LD_PRELOAD=" BUSINESS_HELD_SYNC,
#else
    "LD_PRELOAD=" BUSINESS_HELD_SYNC,
#endif
    "BUSINESS_HELD_SYNC=" + std::to_string(sync),
    "BUSINESS_HELD_SYNC_MARK=" + mark
  };
  if (!release.empty()) run.environment.push_back("BUSINESS_HELD_SYNC_RELEASE=" + release);
  return run;
}

// Whether a program started by heldAtSync reached its held sync within 10 s.
bool reachedHeldSync(const std::string& mark) {
  for (int wait = 0; wait < 2000 && !testing::fileExists(mark); ++wait) ::usleep(5 * 1000);
  return testing::fileExists(mark);
}

// Gives a test its own directory as the current one, with a fresh business key in the file k.
// Short relative names then work both as arguments and in the expected messages, which repeat the
// names as they were given. The tests run in this process's current directory, so two of them
// cannot share a process at the same time.
class ProvisionTest : public ::testing::Test {
 protected:
  // The directory has to be entered first, since create-key writes k relative to it. An ASSERT
  // that fails in SetUp keeps the test body from running without a key.
  void SetUp() override {
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(provision({"create-key", "k"}).status, 0);
  }
  // Leaves the directory while dir_ still exists; the member is destroyed after TearDown.
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }

  // Takes the text as a view with a length, so contents with NUL bytes are written whole.
  void write(const std::string& name, std::string_view text) {
    testing::writeFile(dir_.file(name), asBytes(text));
  }
  // Seals with the key k and expects success. ASSERT_EQ returns from this helper only, so after a
  // failure the calling test continues and tends to report further failures that follow from the
  // first.
  void seal(const std::string& manifest, const std::string& records) {
    const ProcessResult result = provision({"seal", "k", manifest, records});
    ASSERT_EQ(result.status, 0) << result.err;
  }

  TempDir dir_;
};

// Every row runs in one directory full of the files an operator may get wrong; each must fail
// with its status and one line, and leave every file as it was.
TEST_F(ProvisionTest, OperatorMistakesChangeNoFile) {
  ASSERT_EQ(provision({"create-key", "other.key"}).status, 0);
  testing::writeFile(dir_.file("m.json"), readFile(BUSINESS_DEMO_MANIFEST));
  seal("m.json", "r.bin");
  ASSERT_EQ(provision({"seal", "other.key", "m.json", "foreign.bin"}).status, 0);
  Bytes damaged = readFile("r.bin");
  damaged[5 * 512 + 300] ^= 1;
  testing::writeFile(dir_.file("damaged.bin"), damaged);
  write("short.bin", "short");
  write("plain.key", std::string(80, 'k'));
  Bytes flippedKey = readFile("k");
  flippedKey[50] ^= 1;
  testing::writeFile(dir_.file("flipped.key"), flippedKey);
  ASSERT_EQ(::symlink("k", "k.link"), 0);
  ASSERT_EQ(::symlink("m.json", "m.link"), 0);
  ASSERT_EQ(::link("k", "k.hard"), 0);
  ASSERT_EQ(::link("m.json", "m.hard"), 0);
  ASSERT_EQ(::link("r.bin", "r.hard"), 0);
  ASSERT_EQ(::mkdir("dir", 0700), 0);
  ASSERT_EQ(::symlink("dir", "dir.link"), 0);
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  write("empty.json", "");
  write("nul.json", std::string("{\"records\": []}\0{\"records\": [1]}", 32));
  write("utf8.json",
        "{\"records\": [{\"slot\": 0, \"kind\": \"native\", \"identifier\": \"\xff\"}]}");
  write("surrogate.json",
        R"({"records": [{"slot": 0, "kind": "native", "identifier": "\udc00"}]})");
  write("nulescape.json",
        R"({"records": [{"slot": 0, "kind": "native", "identifier": "a\u0000"}]})");
  write("twice.json", R"({"records": [{"slot": 0, "slot": 1, "kind": "native"}]})");
  write("float.json", R"({"records": [{"slot": 1.0, "kind": "native"}]})");
  write("syntax.json", "{\"records\": [\n  {\"slot\": 1 \"kind\": \"native\"}]}");
  write("deep.json", std::string(kMaxManifestSize, '['));
  write("large.json", std::string(kMaxManifestSize + 1, ' '));
  write("kind.json", R"({"records": [{"slot": 1, "kind": "Native"}]})");
  write("kind7.json", R"({"records": [{"slot": 1, "kind": 7}]})");
  write("typo.json", R"({"records": [{"slot": 1, "kind": "native", "nativeNmae": "a"}]})");
  write("rule.json", R"({"records": [{"slot": 3, "kind": "native", "identifier": "svc",
    "nativeName": "svc", "nativePath": "/bin/svc"}]})");
  write("duplicate.json", R"({"records": [{"slot": 3, "kind": "native", "identifier": "svc",
    "nativeName": "a", "nativePath": "bin/a"}, {"slot": 9, "kind": "native",
    "identifier": "svc", "nativeName": "b", "nativePath": "bin/b"}]})");
  // Slot 1 repeats the identifier of slot 0, slot 2 its name, and slot 3 the program file name
  // of slot 1.
  write("three.json", R"({"records": [
    {"slot": 0, "kind": "native", "identifier": "a", "nativeName": "a", "nativePath": "bin/a"},
    {"slot": 1, "kind": "native", "identifier": "a", "nativeName": "b", "nativePath": "bin/b"},
    {"slot": 2, "kind": "native", "identifier": "c", "nativeName": "a", "nativePath": "bin/c"},
    {"slot": 3, "kind": "native", "identifier": "d", "nativeName": "d", "nativePath": "lib/b"}]})");
  const Snapshot before = snapshotOf(dir_.path());

  const std::string keyId = containerKeyIdOfThisBuild();
  const std::string k = "the business key of k (business key ID " + businessKeyIdOf("k") + ")";
  struct Mistake {
    std::vector<std::string> arguments;
    int status;
    std::string fragment;                // what the line must say
    std::vector<std::string> more = {};  // and what else, in any place
  };
  std::vector<Mistake> cases = {
      // RECORDS is one of the inputs, under any name, or not a regular file.
      {{"seal", "k", "m.json", "k"}, 73, "k: is the business key file k; seal never writes over"},
      {{"seal", "k", "m.json", "k.hard"}, 73, "k.hard: is the business key file k;"},
      {{"seal", "k", "m.json", "m.json"}, 73, "m.json: is the manifest m.json;"},
      {{"seal", "k", "m.link", "m.hard"}, 73, "m.hard: is the manifest m.link;"},
      {{"seal", "k", "m.json", "k.link"}, 73, "k.link: is a symbolic link, not a regular file"},
      {{"seal", "k", "m.json", "dir"}, 73, "dir: is a directory, not a regular file"},
      {{"seal", "k", "m.json", "fifo"}, 73, "fifo: is a FIFO, not a regular file"},
      {{"seal", "k", "m.json", "/dev/null"}, 73, "/dev/null: is a character device"},
      {{"seal", "k", "m.json", "dir.link/r.bin"},
       73,
       "dir.link/r.bin: its directory dir.link cannot be opened and locked: it is a symbolic "
       "link, which is not followed"},
      {{"seal", "k", "m.json", "missing/r.bin"},
       73,
       "missing/r.bin: its directory missing cannot be opened and locked: No such file"},
      // An existing store that does not open under the key: --force would replace it.
      {{"seal", "k", "m.json", "foreign.bin"},
       65,
       "foreign.bin: no slot of its 128 opens under " + k +
           ": the store was sealed under another business key; seal --force replaces it"},
      {{"seal", "k", "m.json", "damaged.bin"},
       65,
       "damaged.bin: the store is damaged: slot 5 of its 128 does not open under " + k +
           ", though the others do; seal --force replaces it"},
      // What cannot be a store is refused whatever --force says, naming what it is.
      {{"seal", "k", "m.json", "short.bin"},
       73,
       "short.bin: is 5 bytes long, not a record store (exactly 65536 bytes); seal replaces only "
       "a record store, with or without --force"},
      {{"seal", "--force", "k", "m.json", "short.bin"},
       73,
       "short.bin: is 5 bytes long, not a record store (exactly 65536 bytes); seal replaces only "
       "a record store, with or without --force"},
      {{"seal", "--force", "k", "m.json", "other.key"},
       73,
       "other.key: is a business key file, not a record store (exactly 65536 bytes); seal "
       "replaces only a record store, with or without --force"},
      {{"seal", "--force", "k", "m.json", "flipped.key"},
       73,
       "flipped.key: is a sealed container of 80 bytes, not a record store"},
      {{"seal", "--force", "k", "m.json", "rule.json"},
       73,
       "rule.json: is a JSON file, perhaps a manifest, not a record store (exactly 65536 bytes); "
       "seal replaces only a record store, with or without --force"},
      // The manifest is exactly the file.
      {{"seal", "k", "empty.json", "new.bin"}, 65, "empty.json:1:1: the manifest is empty"},
      {{"seal", "k", "nul.json", "new.bin"}, 65, "nul.json:1:16: a NUL byte after the end"},
      {{"seal", "k", "utf8.json", "new.bin"},
       65,
       "utf8.json:1:59: records[0].identifier: byte 0xff"},
      {{"seal", "k", "surrogate.json", "new.bin"},
       65,
       "surrogate.json:1:59: records[0].identifier"},
      {{"seal", "k", "nulescape.json", "new.bin"},
       65,
       "nulescape.json:1:60: records[0].identifier"},
      {{"seal", "k", "twice.json", "new.bin"},
       65,
       "twice.json:1:26: records[0]: the field \"slot\""},
      {{"check", "k", "float.json"},
       65,
       "float.json:1:23: records[0].slot: must be a whole number"},
      {{"check", "k", "syntax.json"}, 65, "syntax.json:2:14: records[0]: expected ',' or '}'"},
      {{"check", "k", "deep.json"}, 65, "deep.json:1:9: [0][0][0][0][0][0][0][0]: arrays and"},
      {{"check", "k", "large.json"}, 65, "large.json: the manifest is larger than 1048576 bytes"},
      {{"check", "k", "kind.json"},
       65,
       "kind.json:1:34: slot 1: records[0].kind: must be \"native\" or \"apkService\", not "
       "\"Native\""},
      {{"check", "k", "kind7.json"},
       65,
       "kind7.json:1:34: slot 1: records[0].kind: must be \"native\" or \"apkService\", not 7"},
      {{"seal", "k", "typo.json", "new.bin"},
       65,
       "typo.json:1:44: slot 1: records[0]: unknown field \"nativeNmae\"; did you mean "
       "\"nativeName\"?\n"},
      // Without KEYFILE, check refuses a manifest as it does with one.
      {{"check", "typo.json"}, 65, "typo.json:1:44: slot 1: records[0]: unknown field"},
      {{"check", "rule.json"}, 65, "rule.json: slot 3 (svc): records[0].nativePath"},
      {{"check", "none.json"}, 66, "none.json: cannot open the manifest: No such file"},
      {{"check", "r.bin"}, 65, "r.bin: is a sealed record store, not a manifest"},
      // Swapped operands: a sealed file given as the manifest.
      {{"seal", "k", "r.bin", "new.bin"},
       65,
       "r.bin: is a sealed record store, not a manifest; give the JSON manifest as MANIFEST"},
      {{"seal", "k", "k", "new.bin"},
       65,
       "k: is a sealed container such as a business key file, not a manifest; give the JSON"},
      {{"check", "k", "r.bin"}, 65, "r.bin: is a sealed record store, not a manifest"},
      // Records that break a rule: the words are the subject of RecordRefusalsSayWhatToFix.
      {{"seal", "k", "rule.json", "new.bin"}, 65, "rule.json: slot 3 (svc): records[0].nativePath"},
      {{"seal", "k", "duplicate.json", "new.bin"},
       65,
       "duplicate.json: slot 9 (svc): records[1].identifier \"svc\" is also the identifier of slot "
       "3 (svc), its records[0].identifier"},
      // Every repetition, on the one line.
      {{"check", "k", "three.json"},
       65,
       "three.json: slot 1 (a): records[1].identifier \"a\" is also the identifier of slot 0 (a), "
       "its records[0].identifier: ",
       {"; slot 2 (c): records[2].nativeName \"a\" is also the name of slot 0 (a), its "
        "records[0].nativeName: ",
        "; slot 3 (d): records[3].nativePath \"lib/b\" ends in the program file name \"b\", as "
        "does slot 1 (a), its records[1].nativePath \"bin/b\": ",
        "; change one record of each pair or deactivate it\n"}},
      // Inputs that cannot be opened, or are not what they should be.
      {{"seal", "none.key", "m.json", "new.bin"},
       66,
       "none.key: there is no such file; business-provision create-key none.key makes one"},
      {{"seal", "k", "none.json", "new.bin"},
       66,
       "none.json: cannot open the manifest: No such file or directory"},
      {{"check", "k", "dir"}, 66, "dir: is a directory; a manifest is a file"},
      {{"check", "k.link", "m.json"},
       66,
       "k.link: cannot be opened: it is a symbolic link, which is not followed; name the file "
       "itself"},
      {{"check", "dir", "m.json"}, 66, "dir: is a directory, not a business key file (80 bytes)"},
      {{"check", "plain.key", "m.json"},
       65,
       "plain.key: is not sealed, so it is not a business key file"},
      {{"check", "flipped.key", "m.json"},
       65,
       "flipped.key: does not open under this build's container key (container key ID " + keyId +
           "): it was sealed by a build with another container key, or it is damaged"},
      {{"show", "k", "foreign.bin"}, 65, "foreign.bin: slot 0 does not open under " + k + ": "},
      {{"show", "k", "none.bin"}, 66, "none.bin: there is no such file"},
      {{"show", "k", "dir"}, 66, "dir: is a directory, not a record store (exactly 65536 bytes)"},
      // A name holding a line feed is escaped, so that the message stays one line.
      {{"show", "k", "no\nsuch.bin"}, 66, "\"no\\nsuch.bin\": there is no such file"},
      {{"check", "k", "no\nsuch.json"}, 66, "\"no\\nsuch.json\": cannot open the manifest"},
      {{"seal", "k", "m.json", "missing\n/r.bin"},
       73,
       "\"missing\\n/r.bin\": its directory \"missing\\n\" cannot be opened and locked"},
      {{"create-key", "missing\n/k"}, 73, "\"missing\\n/k\": its directory \"missing\\n\""},
      // create-key replaces nothing.
      {{"create-key", "m.json"},
       65,
       "m.json: is a JSON file, perhaps a manifest, not a business key file; create-key never "
       "replaces it"},
      {{"create-key", "r.bin"},
       65,
       "r.bin: is a sealed record store, not a business key file; create-key never replaces it"},
      {{"create-key", "flipped.key"},
       65,
       "flipped.key: does not open under this build's container key",
       {"; create-key never replaces it"}},
      {{"create-key", "k.link"}, 73, "k.link: is a symbolic link, not a regular file; create-key"},
      {{"create-key", "dir"}, 73, "dir: is a directory, not a regular file; create-key replaces"},
      {{"create-key", "/dev/null"}, 73, "/dev/null: is a character device, not a regular file"},
      {{"create-key", "missing/k"}, 73, "missing/k: its directory missing cannot be opened"},
      // A trailing "/" names a directory, where a file is to be written.
      {{"seal", "k", "m.json", "r.bin/"},
       73,
       "r.bin/: ends in \"/\", so it names a directory; RECORDS is a file: give its path "
       "without the \"/\" at the end"},
      {{"seal", "k", "m.json", "new.bin/"}, 73, "new.bin/: ends in \"/\", so it names a directory"},
      {{"seal", "k", "m.json", "dir/"}, 73, "dir/: ends in \"/\", so it names a directory"},
      {{"create-key", "new.key/"},
       73,
       "new.key/: ends in \"/\", so it names a directory; KEYFILE is a file: give its path "
       "without the \"/\" at the end"},
      {{"rekey", "k", "new.key/", "r.bin", "new.bin"},
       73,
       "new.key/: ends in \"/\", so it names a directory; NEWKEY is a file"},
      {{"rekey", "k", "new.key", "r.bin", "new.bin/"},
       73,
       "new.bin/: ends in \"/\", so it names a directory; NEWRECORDS is a file"},
      {{"create-key", "dir.link/k"},
       73,
       "dir.link/k: its directory dir.link cannot be opened and locked: it is a symbolic link"},
      // The device's view on the host, with the reason the device does not give.
      {{"inspect", "k", "foreign.bin"}, 3, "foreign.bin: slot 0 does not open under " + k + ": "},
      // key-id refuses what every command refuses as a key file; build-id what is no program.
      {{"key-id", "none.key"},
       66,
       "none.key: there is no such file; business-provision create-key none.key makes one"},
      {{"key-id", "plain.key"}, 65, "plain.key: is not sealed, so it is not a business key file"},
      {{"key-id", "flipped.key"},
       65,
       "flipped.key: does not open under this build's container key (container key ID " + keyId},
      {{"key-id", "m.json"}, 65, "m.json: is a JSON file, perhaps a manifest, not a business key"},
      {{"key-id", "r.bin"}, 65, "r.bin: is a sealed record store, not a business key file"},
      {{"key-id", "k.link"}, 66, "k.link: cannot be opened: it is a symbolic link"},
      {{"key-id", "dir"}, 66, "dir: is a directory, not a business key file (80 bytes)"},
      {{"key-id", "fifo"}, 66, "fifo: is a FIFO, not a business key file"},
      {{"key-id"}, 64, "key-id: missing operand KEYFILE; see 'business-provision key-id --help'"},
      {{"key-id", "k", "r.bin"}, 64, "key-id: unexpected operand \"r.bin\" (key-id takes KEYFILE)"},
      {{"build-id", "none"}, 66, "none: there is no such file"},
      {{"build-id", "dir"}, 66, "dir: is a directory, not a program file"},
      {{"build-id", "dir.link"}, 66, "dir.link: is a directory, not a program file"},
      {{"build-id", "fifo"}, 66, "fifo: is a FIFO, not a program file"},
      {{"build-id", "m.json"}, 65, "m.json: is not an ELF file, so it is no program of this"},
      {{"build-id", "k"}, 65, "k: is not an ELF file"},
      {{"build-id", "--force", "k"}, 64, "build-id: unknown option \"--force\";"},
      {{"inspect", "k", "short.bin"},
       3,
       "short.bin: is 5 bytes, not a record store (exactly 65536 bytes)"},
      {{"inspect", "flipped.key", "r.bin"},
       2,
       "flipped.key: does not open under this build's container key"},
      {{"inspect", "none.key", "r.bin"}, 2, "none.key: there is no such file"},
      // Usage: one line, pointing at the help.
      {{}, 64, "missing command; see 'business-provision --help'"},
      {{"frobnicate", "x"},
       64,
       "unknown command \"frobnicate\"; see 'business-provision --help'\n"},
      {{"--frobnicate"}, 64, "unknown option \"--frobnicate\"; see 'business-provision --help'\n"},
      // A name close to a valid one is named with it.
      {{"sael", "k", "m.json", "new.bin"},
       64,
       "unknown command \"sael\"; see 'business-provision --help'; did you mean \"seal\"?\n"},
      {{"help", "chekc"},
       64,
       "unknown command \"chekc\"; see 'business-provision --help'; did you mean \"check\"?\n"},
      {{"--verison"},
       64,
       "unknown option \"--verison\"; see 'business-provision --help'; did you mean "
       "\"--version\"?\n"},
      {{"seal", "--forse", "k", "m.json", "new.bin"},
       64,
       "seal: unknown option \"--forse\"; see 'business-provision seal --help'; did you mean "
       "\"--force\"?\n"},
      {{"seal", "k", "m.json", "new.bin", "--dry-rnu"}, 64, "did you mean \"--dry-run\"?\n"},
      {{"check", "--dry-run", "m.json"}, 64, "check: unknown option \"--dry-run\";"},
      {{"check"}, 64, "check: missing operand MANIFEST; see 'business-provision check --help'"},
      {{"check", "k", "m.json", "x"},
       64,
       "check: unexpected operand \"x\" (check takes [KEYFILE] MANIFEST)"},
      {{"seal", "k", "m.json"},
       64,
       "seal: missing operand RECORDS; see 'business-provision seal --help'"},
      {{"seal", "k"}, 64, "seal: missing operands MANIFEST RECORDS;"},
      {{"show", "k", "r.bin", "x\ny"},
       64,
       "show: unexpected operand \"x\\ny\" (show takes KEYFILE RECORDS); see 'business-provision "
       "show --help'"},
      {{"seal", "--bogus", "k", "m.json", "new.bin"}, 64, "seal: unknown option \"--bogus\";"},
      {{"check", "--force", "k", "m.json"}, 64, "check: unknown option \"--force\";"},
      {{"seal", "--force=yes", "k", "m.json", "new.bin"},
       64,
       "seal: option --force takes no value"},
      {{"seal", "--strict-generations=1", "k", "m.json", "new.bin"},
       64,
       "seal: option --strict-generations takes no value"},
      {{"help", "frobnicate"},
       64,
       "unknown command \"frobnicate\"; see 'business-provision --help'"},
      {{"--version", "show"}, 64, "--version stands alone"},
      // rekey writes two new files and nothing else.
      {{"rekey", "k", "other.key", "r.bin", "new.bin"},
       73,
       "other.key: already exists (a business key file); rekey writes NEWKEY as a new file and "
       "replaces nothing: move it away or give NEWKEY a new path"},
      {{"rekey", "k", "dir", "r.bin", "new.bin"}, 73, "dir: already exists (a directory); rekey"},
      {{"rekey", "k", "new.key", "r.bin", "foreign.bin"},
       73,
       "foreign.bin: already exists (a sealed record store); rekey writes NEWRECORDS as a new "
       "file and replaces nothing"},
      {{"rekey", "k", "new.key", "r.bin", "short.bin"}, 73, "short.bin: already exists; rekey"},
      {{"rekey", "k", "new.key", "r.bin", "r.bin"},
       73,
       "r.bin: is the record store r.bin; rekey never writes over an input: give NEWRECORDS a "
       "new path"},
      {{"rekey", "k", "new.key", "r.bin", "r.hard"}, 73, "r.hard: is the record store r.bin;"},
      {{"rekey", "k", "./r.bin", "r.bin", "new.bin"}, 73, "./r.bin: is the record store r.bin;"},
      {{"rekey", "k", "k.link", "r.bin", "new.bin"},
       73,
       "k.link: is the business key file k; rekey never writes over an input: give NEWKEY a new "
       "path"},
      {{"rekey", "k", "new", "r.bin", "./new"},
       73,
       "./new: is NEWKEY too (new); rekey writes two files: give NEWKEY and NEWRECORDS "
       "different paths"},
      {{"rekey", "other.key", "new.key", "r.bin", "new.bin"},
       65,
       "r.bin: slot 0 does not open under the business key of other.key (business key ID " +
           businessKeyIdOf("other.key") +
           "): the store was sealed under another business key, or it is damaged\n"},
      {{"rekey", "k", "new.key", "damaged.bin", "new.bin"},
       65,
       "damaged.bin: slot 5 does not open under " + k + ", though the slots before"},
      {{"rekey", "k", "new.key", "none.bin", "new.bin"}, 66, "none.bin: there is no such file\n"},
      {{"rekey", "none.key", "new.key", "r.bin", "new.bin"},
       66,
       "none.key: there is no such file; business-provision create-key none.key makes one"},
      {{"rekey", "k", "missing/new.key", "r.bin", "new.bin"},
       73,
       "missing/new.key: its directory missing cannot be opened and locked: No such file"},
      {{"rekey", "k", "new.key", "r.bin"},
       64,
       "rekey: missing operand NEWRECORDS; see 'business-provision rekey --help'"},
  };
  // "-" names a file for no operand but MANIFEST, and no operand may be empty: each operand of
  // each command in turn, the others valid.
  const struct {
    const char* command;
    std::vector<std::string> operands;  // valid ones
    std::vector<std::string> names;
  } kCommands[] = {
      {"create-key", {"new.key"}, {"KEYFILE"}},
      {"seal", {"k", "m.json", "new.bin"}, {"KEYFILE", "MANIFEST", "RECORDS"}},
      {"check", {"k", "m.json"}, {"KEYFILE", "MANIFEST"}},
      {"check", {"m.json"}, {"MANIFEST"}},
      {"show", {"k", "r.bin"}, {"KEYFILE", "RECORDS"}},
      {"inspect", {"k", "r.bin"}, {"KEYFILE", "RECORDS"}},
      {"rekey",
       {"k", "new.key", "r.bin", "new.bin"},
       {"OLDKEY", "NEWKEY", "RECORDS", "NEWRECORDS"}},
      {"key-id", {"k"}, {"KEYFILE"}},
      {"build-id", {BUSINESS_PROVISION}, {"FILE"}},
  };
  for (const auto& command : kCommands) {
    const std::string help =
        "; see 'business-provision " + std::string(command.command) + " --help'";
    for (std::size_t i = 0; i < command.operands.size(); ++i) {
      std::vector<std::string> arguments = {command.command};
      arguments.insert(arguments.end(), command.operands.begin(), command.operands.end());
      arguments[i + 1] = "";
      cases.push_back(
          {arguments, 64,
           command.command + (": " + command.names[i]) + " cannot be empty; name a file" + help});
      if (command.names[i] == "MANIFEST") continue;
      arguments[i + 1] = "-";
      cases.push_back({arguments, 64,
                       command.command + (": " + command.names[i]) +
                           " cannot be \"-\"; name a file (./- for a file called -)" + help});
    }
  }
  // seal --dry-run refuses what seal refuses, with the same status and line.
  const std::size_t sealCases = cases.size();
  for (std::size_t i = 0; i < sealCases; ++i) {
    if (cases[i].arguments.empty() || cases[i].arguments[0] != "seal") continue;
    Mistake dryRun = cases[i];
    dryRun.arguments.insert(dryRun.arguments.begin() + 1, "--dry-run");
    cases.push_back(dryRun);
  }
  for (const Mistake& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = provision(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    expectOneErrorLine(result, c.fragment);
    for (const std::string& words : c.more) {
      EXPECT_NE(result.err.find(words), std::string::npos) << result.err;
    }
    EXPECT_EQ(snapshotOf(dir_.path()), before);
  }
  struct stat devNull {};
  ASSERT_EQ(::stat("/dev/null", &devNull), 0);
  EXPECT_TRUE(S_ISCHR(devNull.st_mode));
}

// What an operator without root's rights meets: a store that cannot be read is an input error,
// which --force does not pass over, and a directory that cannot be written leaves no file.
TEST_F(ProvisionTest, FilesTheOperatorMayNotReadOrWrite) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "run as root, whom the permissions this test sets do not stop: a store that "
                    "cannot be read and a directory that cannot be written are refused only "
                    "for another user; run the suite as one to cover them";
  }
  write("m.json", kOneNative);
  seal("m.json", "r.bin");
  ASSERT_EQ(::mkdir("locked", 0500), 0);
  // The snapshot reads r.bin, which the runs may not.
  const auto snapshot = [this] {
    EXPECT_EQ(::chmod("r.bin", 0600), 0);
    const Snapshot taken = snapshotOf(dir_.path());
    EXPECT_EQ(::chmod("r.bin", 0), 0);
    return taken;
  };
  const Snapshot before = snapshot();
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string fragment;
  } kCases[] = {
      {{"seal", "k", "m.json", "r.bin"}, 66, "r.bin: cannot be opened: Permission denied"},
      {{"seal", "--force", "k", "m.json", "r.bin"},
       66,
       "r.bin: cannot be opened: Permission denied"},
      {{"show", "k", "r.bin"}, 66, "r.bin: cannot be opened: Permission denied"},
      {{"seal", "k", "m.json", "locked/r.bin"},
       73,
       "locked/r.bin: cannot create its temporary file: Permission denied; no store was written"},
      // A dry run finds what the write would meet.
      {{"seal", "--dry-run", "k", "m.json", "r.bin"},
       66,
       "r.bin: cannot be opened: Permission denied"},
      {{"seal", "--dry-run", "k", "m.json", "locked/r.bin"},
       73,
       "locked/r.bin: seal could not write it: this run may not create files in its directory "
       "locked (Permission denied); the dry run wrote nothing"},
      {{"create-key", "locked/k"},
       73,
       "locked/k: cannot create its temporary file: Permission denied; no key file was created"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = provision(c.arguments);
    EXPECT_EQ(result.status, c.status);
    expectOneErrorLine(result, c.fragment);
    EXPECT_EQ(result.err.find("--force"), std::string::npos) << "no hint to force what is unread";
    EXPECT_EQ(result.err.find("unchanged"), std::string::npos);
    EXPECT_EQ(snapshot(), before);
  }
}

// The runs that need random bytes, over a directory holding k, m.json and r.bin.
const std::vector<std::vector<std::string>> kCommandsThatDraw = {
    {"create-key", "new.key"},
    {"seal", "k", "m.json", "new.bin"},
    {"seal", "k", "m.json", "r.bin"},
    {"seal", "--dry-run", "k", "m.json", "r.bin"},
    {"check", "m.json"},
    {"check", "k", "m.json"},
    {"rekey", "k", "new.key", "r.bin", "new.bin"},
    {"stage", "k", "r.bin", "pair"},
};

// A random source that fails, as a kernel or a sandbox may make it: every command that needs
// random bytes refuses with 71 and one line before it writes anything, where libcrypto would
// end the process; those that need none run as ever. Without getrandom at all, the programs
// read /dev/urandom instead.
TEST_F(ProvisionTest, AFailingRandomSourceIsOneLineAndWritesNothing) {
#if defined(BUSINESS_TESTS_EMULATED)
  GTEST_SKIP() << "the emulator does not install a seccomp filter for the program it runs";
#else
  write("m.json", kOneNative);
  seal("m.json", "r.bin");
  const Snapshot before = snapshotOf(dir_.path());
  const auto withGetrandomFailing = [](std::vector<std::string> arguments, int error) {
    return provision(arguments, {.failingSyscalls = {{SYS_getrandom, error}}});
  };
  for (const int error : {EAGAIN, EIO, EPERM}) {
    for (const std::vector<std::string>& arguments : kCommandsThatDraw) {
      SCOPED_TRACE(::testing::PrintToString(arguments) + " " + std::strerror(error));
      const ProcessResult result = withGetrandomFailing(arguments, error);
      EXPECT_EQ(result.status, 71);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "business-provision: the system's random source failed: " +
                                std::string(std::strerror(error)) + "; nothing was written\n");
      EXPECT_EQ(snapshotOf(dir_.path()), before);
    }
  }
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"show", "k", "r.bin"},
                                             {"inspect", "k", "r.bin"},
                                             {"key-id", "k"},
                                             {"build-id", BUSINESS_PROVISION}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(withGetrandomFailing(arguments, EAGAIN).status, 0);
  }
  // Without getrandom at all, the programs read /dev/urandom, as the check does.
  const ProcessResult fallback = withGetrandomFailing({"create-key", "new.key"}, ENOSYS);
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_EQ(withGetrandomFailing({"check", "new.key", "m.json"}, ENOSYS).status, 0);
#endif
}

// A random source that fails at any one of a run's draws, the first (the check) or a later one:
// every command that draws ends with 71 and one line that names the random source, never by
// an abort, and writes nothing.
TEST_F(ProvisionTest, ARandomSourceFailingAtAnyDrawIsOneLineAnd71) {
#if defined(BUSINESS_TESTS_EMULATED)
  GTEST_SKIP() << "the emulator's own loader would take the preloaded library";
#else
  write("m.json", kOneNative);
  seal("m.json", "r.bin");
  const Snapshot before = snapshotOf(dir_.path());
  const Bytes store = readFile("r.bin");
  const testing::TempDir logDirectory;
  const std::string log = logDirectory.file("draws.log");
  std::size_t failures = 0;
  for (const std::vector<std::string>& arguments : kCommandsThatDraw) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    ::unlink(log.c_str());
    const ProcessResult counted = provision(
        arguments,
        {.environment = {"LD_PRELOAD=" BUSINESS_FAILING_DRAW, "BUSINESS_DRAW_LOG=" + log}});
    ASSERT_EQ(counted.status, 0) << counted.err;
    const std::string drawn = testing::fileExists(log) ? fileText(log) : "";
    const std::size_t draws =
        static_cast<std::size_t>(std::count(drawn.begin(), drawn.end(), '\n'));
    EXPECT_GE(draws, 2u) << "the check, then the run's own";
    for (const char* made : {"new.key", "new.bin"}) ::unlink(made);
    testing::writeFile(dir_.file("r.bin"), store);
    if (testing::fileExists(dir_.file("pair"))) testing::removeTree(dir_.file("pair"));
    ASSERT_EQ(snapshotOf(dir_.path()), before);
    for (std::size_t draw = 1; draw <= draws; ++draw) {
      SCOPED_TRACE("draw " + std::to_string(draw) + " fails");
      const ProcessResult result =
          provision(arguments, {.environment = {"LD_PRELOAD=" BUSINESS_FAILING_DRAW,
                                                "BUSINESS_FAILING_DRAW=" + std::to_string(draw)}});
      ++failures;
      EXPECT_EQ(result.signal, 0) << "no abort";
      EXPECT_EQ(result.status, 71);
      EXPECT_EQ(result.out, "");
      expectOneErrorLine(result, "random source failed");
      EXPECT_EQ(snapshotOf(dir_.path()), before);
    }
  }
  std::printf("random-source failures tried: %zu\n", failures);
#endif
}

// What a shell's $'...' or printf '%b' makes of the text between the quotes of a name shown in
// C's escapes: the name's bytes.
std::string unquoted(std::string_view shown) {
  EXPECT_TRUE(shown.starts_with('"') && shown.ends_with('"')) << shown;
  shown = shown.substr(1, shown.size() - 2);
  std::string bytes;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      bytes += shown[i];
      continue;
    }
    const char next = shown.at(++i);
    if (next >= '0' && next <= '7') {
      bytes += static_cast<char>((next - '0') * 64 + (shown.at(i + 1) - '0') * 8 +
                                 (shown.at(i + 2) - '0'));
      i += 2;
      continue;
    }
    const std::string_view letters = "abtnvfr";
    const std::string_view controls = "\a\b\t\n\v\f\r";
    const std::size_t letter = letters.find(next);
    bytes += letter == std::string_view::npos ? next : controls[letter];
  }
  return bytes;
}

// A file name that is not UTF-8 is shown quoted so that its bytes come back exactly, in every
// line that names it: the summary, a refusal, the directory of a lock, an operand too many.
TEST_F(ProvisionTest, NamesThatAreNotUtf8AreShownSoThatTheyCanBeCopiedBack) {
  write("m.json", kOneNative);
  const std::string name = "new\xff\xc3\xa9\n.bin";  // a byte that is no UTF-8, then some that are
  const std::string shown = "\"new\\377\\303\\251\\n.bin\"";
  const ProcessResult sealed = provision({"seal", "k", "m.json", name});
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(sealed.out, "sealed 1 active record into " + shown + "\n");
  EXPECT_EQ(unquoted(shown), name);
  EXPECT_TRUE(testing::fileExists(dir_.file(unquoted(shown))));
  const Snapshot before = snapshotOf(dir_.path());
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string line;
  } kRefusals[] = {
      {{"show", "k", "no\xff.bin"}, 66, "\"no\\377.bin\": there is no such file"},
      {{"seal", "k", "m.json", "k\xfe/r.bin"},
       73,
       "\"k\\376/r.bin\": its directory \"k\\376\" cannot be opened and locked: No such file or "
       "directory"},
      {{"seal", "k", "m.json", name, "--strict-generations", "x\xff"},
       64,
       "seal: unexpected operand \"x\\377\" (seal takes KEYFILE MANIFEST RECORDS); see "
       "'business-provision seal --help'"},
      {{"rekey", "k", "n.key", name, name},
       73,
       shown + ": is the record store " + shown +
           "; rekey never writes over an input: give NEWRECORDS a new path"},
  };
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(::testing::PrintToString(refusal.arguments));
    const ProcessResult refused = provision(refusal.arguments);
    EXPECT_EQ(refused.status, refusal.status);
    EXPECT_EQ(refused.err, "business-provision: " + refusal.line + "\n");
    EXPECT_EQ(snapshotOf(dir_.path()), before);
  }
}

// The real program interrupted while a sync is slow: one of SIGINT, SIGTERM and SIGHUP that comes
// while the temporary file is synced, before the rename, cancels the write and says so; one that
// comes while the directory is synced, after the rename, lets the run finish and report, and
// says that the new file stays. Either way the program then ends by that signal, the report
// written first. For rekey the rename that counts is the store's, the third of its four syncs.
TEST_F(ProvisionTest, AnInterruptDuringASlowSyncCancelsOrFinishesAndSaysWhich) {
  write("old.json", kOneNative);
  write("new.json", R"({"records": [{"slot": 5, "kind": "native", "identifier": "new",
    "nativeName": "new", "nativePath": "bin/new"}]})");
  seal("old.json", "r.bin");
  const Bytes oldStore = readFile("r.bin");
  const std::string mark = dir_.file("held.mark");
  const auto restore = [&] {
    testing::writeFile(dir_.file("r.bin"), oldStore);
    for (const char* name : {"new.key", "new.bin", "held.mark"}) ::unlink(name);
  };
  const std::string rekeyed =
      "rekeyed r.bin under k into new.bin under new.key; the report is the same: 1 active record\n";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int heldSync;  // the fsync the signal comes during
    int signal;
    std::string err;                // every line on standard error
    std::string outStart;           // what standard output begins with
    std::vector<const char*> made;  // the files there afterwards, beside the inputs
  } kRuns[] = {
      {"seal, syncing its temporary file",
       {"seal", "k", "new.json", "r.bin"},
       1,
       SIGINT,
       "business-provision: r.bin: interrupted by SIGINT before the new store was put in place; "
       "it is unchanged\n",
       "",
       {}},
      {"seal, syncing the directory after its rename",
       {"seal", "k", "new.json", "r.bin"},
       2,
       SIGTERM,
       keyNotice("k") +
           "business-provision: r.bin: interrupted by SIGTERM after the new store was put in "
           "place, so the run finished; the new store stays\n",
       "removed slot 4 (svc)\nadded slot 5 (new)\nsealed 1 active record into r.bin\n",
       {}},
      {"create-key, syncing its temporary file",
       {"create-key", "new.key"},
       1,
       SIGHUP,
       "business-provision: new.key: interrupted by SIGHUP before the new key file was put in "
       "place; no key file was created\n",
       "",
       {}},
      {"create-key, syncing the directory after its rename",
       {"create-key", "new.key"},
       2,
       SIGINT,
       "business-provision: new.key: interrupted by SIGINT after the new key file was put in "
       "place, so the run finished; the new key file stays\n",
       "created business key new.key\nbusiness key ID ",
       {"new.key"}},
      {"rekey, syncing the key's temporary file",
       {"rekey", "k", "new.key", "r.bin", "new.bin"},
       1,
       SIGINT,
       "business-provision: new.key: interrupted by SIGINT before the new key file was put in "
       "place; rekey left nothing behind\n",
       "",
       {}},
      {"rekey, syncing the store's temporary file, the key in place",
       {"rekey", "k", "new.key", "r.bin", "new.bin"},
       3,
       SIGTERM,
       "business-provision: new.bin: interrupted by SIGTERM before the new store was put in "
       "place; rekey removed new.key, so nothing is left behind\n",
       "",
       {}},
      {"rekey, syncing the directory after the store's rename",
       {"rekey", "k", "new.key", "r.bin", "new.bin"},
       4,
       SIGINT,
       "business-provision: interrupted by SIGINT after new.key and new.bin were put in place, so "
       "the run finished and checked them; both stay\n",
       rekeyed + "business key ID ",
       {"new.key", "new.bin"}},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.name);
    restore();
    const Snapshot before = snapshotOf(dir_.path());
    testing::StartedProgram started(heldAtSync(run.arguments, run.heldSync, mark));
    ASSERT_TRUE(reachedHeldSync(mark)) << "the program reached the sync";
    ASSERT_EQ(::kill(started.pid(), run.signal), 0);
    ProcessResult result = started.wait();
#if defined(BUSINESS_TESTS_EMULATED)
    // The emulator names the signal on the program's standard error itself.
    const std::size_t emulator = result.err.find("qemu: uncaught target signal");
    if (emulator != std::string::npos) result.err.erase(emulator);
#endif
    ::unlink(mark.c_str());
    EXPECT_EQ(result.signal, run.signal) << "it ends by the signal";
    EXPECT_EQ(result.err, run.err);
    EXPECT_TRUE(result.out.starts_with(run.outStart)) << result.out;
    EXPECT_EQ(run.outStart.empty(), result.out.empty()) << result.out;
    Snapshot expected = before;
    for (const char* name : run.made) expected["./" + std::string(name)] = "file:" + fileText(name);
    if (run.arguments[0] == "seal" && run.heldSync == 2) {
      EXPECT_NE(readFile("r.bin"), oldStore);
      expected["./r.bin"] = "file:" + fileText("r.bin");
      EXPECT_EQ(provision({"inspect", "k", "r.bin"}).status, 0);
    }
    if (run.made.size() == 2) {
      EXPECT_EQ(provision({"inspect", "new.key", "new.bin"}).out,
                provision({"inspect", "k", "r.bin"}).out);
    }
    EXPECT_EQ(snapshotOf(dir_.path()), expected) << "no temporary file, nothing else changed";
  }
}

// Every run that waits for a lock ends at once on an interrupt, with nothing changed, whoever
// holds the lock (here the test itself, no run of this tool).
TEST_F(ProvisionTest, AnInterruptWhileWaitingForALockEndsTheRunAtOnce) {
  write("m.json", kOneNative);
  seal("m.json", "r.bin");
  const Snapshot before = snapshotOf(dir_.path());
  const std::vector<std::vector<std::string>> kWaiting = {
      {"create-key", "new.key"},
      {"seal", "k", "m.json", "r.bin"},
      {"seal", "--dry-run", "k", "m.json", "r.bin"},
      {"rekey", "k", "new.key", "r.bin", "new.bin"},
      {"stage", "k", "r.bin", "pair"},
  };
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (const std::vector<std::string>& arguments : kWaiting) {
      SCOPED_TRACE(::testing::PrintToString(arguments) + " " + strsignal(signal));
      UniqueFd lock;
      ASSERT_FALSE(
          lockContainingDirectory(dir_.file("r.bin"), lock, DirectoryLock::Exclusive).failed());
      testing::StartedProgram started({.program = BUSINESS_PROVISION, .arguments = arguments});
      EXPECT_EQ(started.readErrorLine(),
                "business-provision: waiting for the lock on the current directory, held by "
                "another process\n");
      const auto sent = std::chrono::steady_clock::now();
      started.signal(signal);
      for (int wait = 0; wait < 200 && !started.finished(); ++wait) ::usleep(5 * 1000);
      EXPECT_TRUE(started.finished()) << "it ends while the lock is still held";
      EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(1));
      lock.reset();
      const ProcessResult result = started.wait();
      EXPECT_EQ(result.signal, signal);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(snapshotOf(dir_.path()), before);
    }
  }
}

// A run started with SIGHUP and SIGINT ignored, as nohup or a script's background job starts it,
// goes on when they come while it writes, and finishes as if they had not come.
TEST_F(ProvisionTest, SignalsIgnoredAtTheStartStayIgnored) {
  write("m.json", kOneNative);
  seal("m.json", "r.bin");
  const std::string mark = dir_.file("held.mark");
  const std::string release = dir_.file("held.release");
  const struct {
    std::vector<std::string> arguments;
    std::vector<const char*> made;
  } kRuns[] = {
      {{"create-key", "new.key"}, {"new.key"}},
      {{"seal", "k", "m.json", "new.bin"}, {"new.bin"}},
      {{"rekey", "k", "new.key", "r.bin", "new.bin"}, {"new.key", "new.bin"}},
      {{"stage", "k", "r.bin", "pair"}, {"pair"}},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(::testing::PrintToString(run.arguments));
    testing::ProgramRun nohup = heldAtSync(run.arguments, 1, mark, release);
    nohup.ignoredSignals = {SIGHUP, SIGINT};
    testing::StartedProgram started(nohup);
    ASSERT_TRUE(reachedHeldSync(mark)) << "the program reached the sync";
    ASSERT_EQ(::kill(started.pid(), SIGHUP), 0);
    ASSERT_EQ(::kill(started.pid(), SIGINT), 0);
    ::usleep(50 * 1000);
    testing::writeFile(release, {});
    const ProcessResult result = started.wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("interrupted"), std::string::npos) << result.err;
    for (const char* name : run.made) {
      EXPECT_TRUE(testing::fileExists(name)) << name;
      if (std::string(name) == "pair") {
        testing::removeTree(dir_.file(name));
      } else {
        ::unlink(name);
      }
    }
    for (const std::string& path : {mark, release}) ::unlink(path.c_str());
  }
}

// A manifest holds no secret: it may come through a symbolic link, a FIFO or /dev/stdin, and is
// read as from the file itself.
TEST_F(ProvisionTest, ManifestThroughALinkAFifoOrStandardInput) {
  write("m.json", kOneNative);
  ASSERT_EQ(::symlink("m.json", "m.link"), 0);
  ASSERT_EQ(::mkfifo("m.fifo", 0600), 0);
  const ProcessResult direct = provision({"check", "k", "m.json"});
  ASSERT_EQ(direct.status, 0) << direct.err;

  // Feeds the FIFO once a reader has opened it, giving up when none comes.
  const auto feedFifo = [] {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const int fd = ::open("m.fifo", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        const bool written = ::write(fd, kOneNative, sizeof kOneNative - 1) ==
                             static_cast<ssize_t>(sizeof kOneNative - 1);
        ::close(fd);
        return written;
      }
      ::usleep(10 * 1000);  // ENXIO until the program opens it for reading
    }
    return false;
  };
  // Standard input holds the manifest only where it is the source.
  const testing::ProgramRun noInput{};
  const testing::ProgramRun fromPipe{.input = testing::Stream::Pipe, .inputText = kOneNative};
  const struct {
    const char* name;
    std::string manifest;
    bool fifo;
    const testing::ProgramRun& streams;
  } kSources[] = {
      {"symbolic link", "m.link", false, noInput},
      {"FIFO", "m.fifo", true, noInput},
      {"/dev/stdin", "/dev/stdin", false, fromPipe},
      {"standard input", "-", false, fromPipe},
  };
  for (const auto& source : kSources) {
    SCOPED_TRACE(source.name);
    for (const char* command : {"check", "seal"}) {
      std::vector<std::string> arguments = {command, "k", source.manifest};
      if (std::string(command) == "seal") arguments.push_back("r.bin");
      std::future<bool> fed;
      if (source.fifo) fed = std::async(std::launch::async, feedFifo);
      const ProcessResult result = provision(arguments, source.streams);
      if (source.fifo) {
        EXPECT_TRUE(fed.get()) << "the program opened the FIFO";
      }
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, keyNotice("k"));
      if (std::string(command) == "check") {
        EXPECT_EQ(result.out, direct.out);
      } else {
        EXPECT_EQ(provision({"inspect", "k", "r.bin"}).out, direct.out);
      }
      ::unlink("r.bin");
    }
  }
}

// Another run that holds the directory's lock holds this one up: it says so once, on one line,
// waits, and finishes once the lock is released.
TEST_F(ProvisionTest, WaitsForTheDirectoryLockAndSaysSo) {
  write("m.json", kOneNative);
  const struct {
    std::vector<std::string> arguments;
    std::string written;
    std::string out;
    std::string err;  // after the line that it waits
  } kRuns[] = {
      {{"seal", "k", "m.json", "r.bin"},
       "r.bin",
       "sealed 1 active record into r.bin\n",
       keyNotice("k")},
      {{"create-key", "new.key"}, "new.key", "created business key new.key\n", ""},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(run.written);
    UniqueFd lock;
    ASSERT_FALSE(
        lockContainingDirectory(dir_.file(run.written), lock, DirectoryLock::Exclusive).failed());
    testing::StartedProgram started({.program = BUSINESS_PROVISION, .arguments = run.arguments});
    const std::string line = started.readErrorLine();
    EXPECT_EQ(line,
              "business-provision: waiting for the lock on the current directory, held by "
              "another process\n");
    ::usleep(200 * 1000);
    EXPECT_FALSE(started.finished()) << "it waits while the lock is held";
    EXPECT_FALSE(testing::fileExists(run.written));
    lock.reset();
    const ProcessResult result = started.wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, run.err) << "nothing more on standard error";
    EXPECT_TRUE(result.out.starts_with(run.out)) << result.out;
    EXPECT_TRUE(testing::fileExists(run.written));
  }
  EXPECT_EQ(provision({"inspect", "k", "r.bin"}).status, 0);
}

// A record that breaks a rule, or two that share an identity: the one line names the slot, the
// identifier, the field by its JSON path, the value and the rule (or both slots, the shared
// value and the identity), and the status is the one every refused manifest gets.
TEST_F(ProvisionTest, RecordRefusalsSayWhatToFix) {
  // Builds a native record from a slot, an identifier and raw JSON for the rest. Since the rest is
  // passed as text, a row can leave a field out or give it a value that breaks a rule. The slot is
  // a string because it is pasted into the text as it is.
  const auto native = [](const char* slot, const char* identifier, const std::string& more) {
    return std::string(R"({"slot": )") + slot + R"(, "kind": "native", "identifier": ")" +
           identifier + "\", " + more + "}";
  };
  // A valid APK service record in slot 4. What is passed in is put before the closing brace, so it
  // has to begin with a comma or be empty.
  const auto apk = [](const std::string& more) {
    return R"({"slot": 4, "kind": "apkService", "identifier": "push", "apkName": "pusher",
      "apkPackage": "com.example.push", "apkServiceClass": ".PushService",
      "apkHex64": ")" +
           std::string(64, 'a') + R"(", "apkHex32": ")" + std::string(32, 'b') + "\"" + more + "}";
  };
  // APK fields, each replaced in turn.
  const auto apkWith = [&apk](const std::string& field, const std::string& value) {
    std::string record = apk("");
    // Finds the field's value: the name with two quotes, a colon and a blank is four characters
    // longer than the name. For apkName that is 7 + 4 = 11, which lands on the quote that opens
    // "pusher".
    const std::size_t start = record.find("\"" + field + "\": ") + field.size() + 4;
    // One past the closing quote. The values of the base record hold no escaped quotes, so the
    // next quote is the end. The replacement takes the place of both quotes too and has to bring
    // its own.
    const std::size_t end = record.find('"', start + 1) + 1;
    return record.replace(start, end - start, value);
  };
  // One byte more than the 255 an argument or environment entry may have.
  const std::string x256(256, 'x');
  std::string emptyStrings65 = "\"\"";
  // Starts at 1 because the first empty string is already there; the result has 65 entries, one
  // above the limit of 64.
  for (int i = 1; i < 65; ++i) emptyStrings65 += ", \"\"";
  // Where a rule has a limit, rows stay close to it: 256 bytes against 255, 65 entries against 64,
  // 135 bytes of a slot against 134, 31 digits against 32. A limit that moved by one would let
  // such a row pass and fail the test.
  const struct {
    const char* name;
    std::string records;
    // Several pieces of one line, so that the parts around a shortened long value can be checked
    // without spelling out how the value was cut.
    std::vector<std::string> words;
  } kCases[] = {
      {"identifier",
       native("2", "a b", R"("nativeName": "a", "nativePath": "a")"),
       {"m.json: slot 2: records[0].identifier \"a b\": must be a name token"}},
      {"nativeName",
       native("2", "svc", R"("nativeName": "a/b", "nativePath": "a")"),
       {"m.json: slot 2 (svc): records[0].nativeName \"a/b\": must be a name token"}},
      {"nativePath with a .. segment",
       native("2", "svc", R"("nativeName": "a", "nativePath": "bin/../a")"),
       {"slot 2 (svc): records[0].nativePath \"bin/../a\": must be a relative path"}},
      {"nativePath left out",
       native("2", "svc", R"("nativeName": "a")"),
       {"slot 2 (svc): records[0].nativePath is missing or empty: must be a relative path"}},
      {"environment entry",
       native("2", "svc", R"("nativeName": "a", "nativePath": "a", "environment": ["A=1", "=x"])"),
       {"slot 2 (svc): records[0].environment[1] \"=x\": must be an environment entry"}},
      {"argument too long",
       native("2", "svc",
              R"("nativeName": "a", "nativePath": "a", "arguments": [")" + x256 + "\"]"),
       {"records[0].arguments[0] \"xxxxxxxx", "\" (256 bytes): must be at most 255 bytes"}},
      {"65 arguments",
       native("2", "svc",
              R"("nativeName": "a", "nativePath": "a", "arguments": [)" + emptyStrings65 + "]"),
       {"records[0].arguments [\"\", ", "(65 entries): must have at most 64 entries"}},
      {"lists together over the slot",
       native("2", "svc",
              R"("nativeName": "a", "nativePath": "a", "arguments": ["x"], "environment": ["A=)" +
                  std::string(250, 'e') + R"(", "B="])"),
       {"slot 2 (svc): records[0]: arguments and environment together take 265 bytes"}},
      {"several rules of one record",
       native("2", "svc",
              R"("nativeName": "a,b", "nativePath": "/a", "environment": ["NOEQUALS"])"),
       {"slot 2 (svc): records[0].nativeName \"a,b\": must be a name token",
        "; records[0].nativePath \"/a\": must be a relative path",
        "; records[0].environment[0] \"NOEQUALS\": must be an environment entry"}},
      {"apkName left out",
       apkWith("apkName", "\"\""),
       {"slot 4 (push): records[0].apkName is missing or empty: must be a name token"}},
      {"apkPackage",
       apkWith("apkPackage", "\"abc.def\""),
       {"slot 4 (push): records[0].apkPackage \"abc.def\": must be a package name"}},
      {"apkServiceClass",
       apkWith("apkServiceClass", "\"Main\""),
       {"slot 4 (push): records[0].apkServiceClass \"Main\": must be a service class name"}},
      {"apkHex64 in capitals",
       apkWith("apkHex64", "\"" + std::string(64, 'A') + "\""),
       {"records[0].apkHex64 \"AAAA", "\" (64 bytes): must be exactly 64 lowercase hexadecimal"}},
      {"apkHex32 too short",
       apkWith("apkHex32", "\"" + std::string(31, 'b') + "\""),
       {"records[0].apkHex32 \"" + std::string(31, 'b') + "\": must be exactly 32 lowercase"}},
      {"APK environment entry too long",
       apk(R"(, "environment": [")" + x256 + "\"]"),
       {"records[0].environment[0] \"xxxx", "(256 bytes): must be at most 255 bytes"}},
      {"APK environment over the slot",
       apk(R"(, "environment": [")" + std::string(131, 'e') + "\"]"),
       {"slot 4 (push): records[0].environment [\"eeee", "takes 135 bytes of a slot's 134"}},
      {"inactive record naming fields",
       R"({"slot": 9, "active": false, "kind": "native", "generation": 3, "identifier": "old",
          "nativePath": "bin/old", "arguments": []})",
       {"m.json: slot 9 (old): records[0].identifier \"old\", records[0].nativePath \"bin/old\", "
        "records[0].arguments []: an inactive record keeps nothing"}},
      {"inactive record naming an empty list",
       R"({"slot": 9, "active": false, "kind": "apkService", "environment": []})",
       {"m.json: slot 9: records[0].environment []: an inactive record keeps nothing"}},
      {"repeated identifier, records out of slot order",
       native("9", "svc", R"("nativeName": "a", "nativePath": "bin/a")") + ", " +
           native("3", "svc", R"("nativeName": "b", "nativePath": "bin/b")"),
       {"m.json: slot 9 (svc): records[0].identifier \"svc\" is also the identifier of slot 3 "
        "(svc), its records[1].identifier"}},
      {"name of a native record and an APK service",
       native("1", "svc", R"("nativeName": "com.example.push", "nativePath": "a")") + ", " +
           apk(""),
       {"m.json: slot 4 (push): records[1].apkPackage \"com.example.push\" is also the name of "
        "slot 1 (svc), its records[0].nativeName"}},
      {"program file name",
       native("0", "one", R"("nativeName": "a", "nativePath": "bin/worker")") + ", " +
           native("1", "two", R"("nativeName": "b", "nativePath": "tools/worker")"),
       {"m.json: slot 1 (two): records[1].nativePath \"tools/worker\" ends in the program file "
        "name \"worker\", as does slot 0 (one), its records[0].nativePath \"bin/worker\""}},
      {"a later invalid record before an earlier repetition, as the inspector checks",
       native("1", "svc", R"("nativeName": "a", "nativePath": "a")") + ", " +
           native("2", "svc", R"("nativeName": "b", "nativePath": "b")") + ", " +
           native("100", "bad", R"("nativeName": "c", "nativePath": "/c")"),
       {"business-provision: m.json: slot 100 (bad): records[2].nativePath \"/c\""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The same file is overwritten for each row, so the expected words can begin with one name,
    // m.json.
    write("m.json", "{\"records\": [" + c.records + "]}");
    const ProcessResult result = provision({"check", "k", "m.json"});
    EXPECT_EQ(result.status, 65);
    EXPECT_EQ(result.out, "");
    // The pieces are looked for in the same single line; that there is just one line is tested
    // again with each of them.
    for (const std::string& words : c.words) expectOneErrorLine(result, words);
  }
}

TEST_F(ProvisionTest, SealReportsWhatChanged) {
  // Five records, one for each fate in the second manifest: changed, unchanged, deactivated,
  // removed and moved. Slot 0 starts at generation 5 so that it can go down.
  write("first.json", R"({"records": [
    {"slot": 0, "kind": "native", "generation": 5, "identifier": "a", "nativeName": "a", "nativePath": "a"},
    {"slot": 1, "kind": "native", "identifier": "b", "nativeName": "b", "nativePath": "b"},
    {"slot": 2, "kind": "native", "identifier": "c", "nativeName": "c", "nativePath": "c"},
    {"slot": 3, "kind": "native", "identifier": "d", "nativeName": "d", "nativePath": "d"},
    {"slot": 4, "kind": "native", "identifier": "f", "nativeName": "f", "nativePath": "f"}]})");
  const ProcessResult first = provision({"seal", "k", "first.json", "r.bin"});
  EXPECT_EQ(first.status, 0);
  // Without an earlier store there is nothing to compare with, so no "added" lines are printed and
  // the summary stands alone.
  EXPECT_EQ(first.out, "sealed 5 active records into r.bin\n");
  EXPECT_EQ(first.err, keyNotice("k"));
  // Readable and writable by the owner alone, as the store is made.
  EXPECT_EQ(testing::fileMode("r.bin"), 0600u);

  // Slot 1 is the same as before and must not be mentioned. Slot 3 is absent, while slot 2 is
  // present but inactive, which are reported as two different things. The record f turns up in
  // slot 12 with another path.
  write("second.json", R"({"records": [
    {"slot": 0, "kind": "native", "generation": 2, "identifier": "a", "nativeName": "a", "nativePath": "a"},
    {"slot": 1, "kind": "native", "identifier": "b", "nativeName": "b", "nativePath": "b"},
    {"slot": 2, "active": false, "kind": "native"},
    {"slot": 9, "kind": "native", "identifier": "e", "nativeName": "e", "nativePath": "e"},
    {"slot": 12, "kind": "native", "generation": 1, "identifier": "f", "nativeName": "f", "nativePath": "bin/f"}]})");
  const ProcessResult second = provision({"seal", "k", "second.json", "r.bin"});
  EXPECT_EQ(second.status, 0);
  // The move from 4 to 12 is recognized by the identifier f, so it is one line and not a removal
  // and an addition. It stands at the place of its old slot, before the addition in slot 9. The
  // deactivated slot is named by its old record, as the new one has no identifier. Slots 0, 1, 9
  // and 12 make the four active records.
  EXPECT_EQ(second.out,
            "changed slot 0 (a): generation 5 -> 2\n"
            "deactivated slot 2 (c)\n"
            "removed slot 3 (d)\n"
            "moved slot 4 -> slot 12 (f): nativePath; generation 0 -> 1\n"
            "added slot 9 (e)\n"
            "sealed 4 active records into r.bin\n");
  // Slot 0 alone is warned about. The moved record rises from 0 to 1, and slots that were
  // deactivated or removed draw no warning.
  EXPECT_EQ(second.err,
            "business-provision: warning: slot 0 (a): generation goes down from 5 to 2\n" +
                keyNotice("k"));

  // "--" ends the options, so the names after it are taken as operands. The store already holds
  // this manifest, and the summary says so instead of listing slots.
  const ProcessResult again = provision({"seal", "--", "k", "second.json", "r.bin"});
  EXPECT_EQ(again.out, "sealed 4 active records into r.bin; no slot changed\n");
}

// A dry run prints what seal would print, "would seal" for "sealed", and leaves the directory
// exactly as it was: no store, no temporary file, and what killed runs left, which a seal
// removes, still there.
TEST_F(ProvisionTest, DryRunWritesNothing) {
  write("first.json", kOneNative);
  seal("first.json", "r.bin");
  ASSERT_EQ(provision({"create-key", "other.key"}).status, 0);
  ASSERT_EQ(provision({"seal", "other.key", "first.json", "foreign.bin"}).status, 0);
  write("second.json", R"({"records": [{"slot": 4, "kind": "native", "generation": 1,
    "identifier": "svc", "nativeName": "svc", "nativePath": "sbin/svc"}, {"slot": 5,
    "kind": "native", "identifier": "new", "nativeName": "new", "nativePath": "bin/new"}]})");
  write("r.bin.tmp.1.0000abcd", "left by a killed run");
  const Snapshot before = snapshotOf(dir_.path());
  const std::string changes =
      "changed slot 4 (svc): nativePath; generation 0 -> 1\n"
      "added slot 5 (new)\n";
  const struct {
    std::vector<std::string> arguments;
    std::string out;
    std::string err = "";
  } kRuns[] = {
      {{"seal", "--dry-run", "k", "second.json", "r.bin"},
       changes + "would seal 2 active records into r.bin\n"},
      {{"seal", "--dry-run", "--strict-generations", "k", "second.json", "r.bin"},
       changes + "would seal 2 active records into r.bin\n"},
      {{"seal", "--dry-run", "k", "first.json", "r.bin"},
       "would seal 1 active record into r.bin; no slot changed\n"},
      {{"seal", "k", "first.json", "new.bin", "--dry-run"},
       "would seal 1 active record into new.bin\n"},
      {{"seal", "--dry-run", "--force", "k", "first.json", "foreign.bin"},
       "would seal 1 active record into foreign.bin\n",
       "business-provision: warning: foreign.bin: no slot of its 128 opens under the business key "
       "of k (business key ID " +
           businessKeyIdOf("k") +
           "): the store was sealed under another business key; it would be replaced, as --force "
           "asks\n"},
  };
  for (const auto& run : kRuns) {
    SCOPED_TRACE(::testing::PrintToString(run.arguments));
    const ProcessResult result = provision(run.arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, run.out);
    EXPECT_EQ(result.err, run.err + keyNotice("k"));
    EXPECT_EQ(snapshotOf(dir_.path()), before);
  }
  // Output that cannot be written fails as it does for seal, without saying a store was sealed.
  const ProcessResult full = provision({"seal", "--dry-run", "k", "second.json", "r.bin"},
                                       {.output = testing::Stream::DevFull});
  EXPECT_EQ(full.status, 74);
  EXPECT_EQ(full.err,
            "business-provision: cannot write to standard output: No space left on device\n");
  EXPECT_EQ(snapshotOf(dir_.path()), before);

  const ProcessResult sealed = provision({"seal", "k", "second.json", "r.bin"});
  EXPECT_EQ(sealed.out, changes + "sealed 2 active records into r.bin\n");
  EXPECT_FALSE(testing::fileExists("r.bin.tmp.1.0000abcd")) << "seal removes what dry runs keep";
}

// A dry run holds the directory's lock shared: beside another reader it runs at once, a seal
// waits for it, and it waits for a run that writes.
TEST_F(ProvisionTest, DryRunSharesTheDirectoryLock) {
  write("m.json", kOneNative);
  seal("m.json", "r.bin");
  const std::string waiting =
      "business-provision: waiting for the lock on the current directory, held by another "
      "process\n";
  const std::vector<std::string> dryRun = {"seal", "--dry-run", "k", "m.json", "r.bin"};
  {
    UniqueFd shared;
    ASSERT_FALSE(
        lockContainingDirectory(dir_.file("r.bin"), shared, DirectoryLock::Shared).failed());
    testing::StartedProgram beside({.program = BUSINESS_PROVISION, .arguments = dryRun});
    // No line that it waits: the one line on standard error is the key it used, as it ends.
    const std::string line = beside.readErrorLine();
    EXPECT_EQ(line, keyNotice("k"));
    if (line == keyNotice("k")) {
      EXPECT_EQ(beside.wait().status, 0);
    }

    testing::StartedProgram sealing(
        {.program = BUSINESS_PROVISION, .arguments = {"seal", "k", "m.json", "r.bin"}});
    EXPECT_EQ(sealing.readErrorLine(), waiting);
    ::usleep(200 * 1000);
    EXPECT_FALSE(sealing.finished()) << "seal waits while a reader holds the lock";
    shared.reset();
    EXPECT_EQ(sealing.wait().status, 0);
  }
  UniqueFd exclusive;
  ASSERT_FALSE(
      lockContainingDirectory(dir_.file("r.bin"), exclusive, DirectoryLock::Exclusive).failed());
  testing::StartedProgram held({.program = BUSINESS_PROVISION, .arguments = dryRun});
  EXPECT_EQ(held.readErrorLine(), waiting);
  ::usleep(200 * 1000);
  EXPECT_FALSE(held.finished()) << "a dry run waits while a writer holds the lock";
  exclusive.reset();
  const ProcessResult result = held.wait();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, keyNotice("k"));
  EXPECT_EQ(result.out, "would seal 1 active record into r.bin; no slot changed\n");
}

// A record whose generation goes down, or that changes while its generation stays, is warned
// about on a line of its own; --strict-generations refuses them all on one line and writes
// nothing, and passes a manifest whose generations rise.
TEST_F(ProvisionTest, GenerationsThatDoNotRise) {
  // Builds the same two records with other generations and another native path. The APK record
  // differs between calls in nothing but its generation.
  const auto manifest = [](int svcGeneration, const char* svcPath, int apkGeneration) {
    return R"({"records": [{"slot": 4, "kind": "native", "generation": )" +
           std::to_string(svcGeneration) + R"(, "identifier": "svc", "nativeName": "svc",
      "nativePath": ")" +
           svcPath + R"("}, {"slot": 7, "kind": "apkService", "generation": )" +
           std::to_string(apkGeneration) + R"(, "identifier": "push", "apkName": "pusher",
      "apkPackage": "com.example.push", "apkServiceClass": ".PushService",
      "apkHex64": ")" +
           std::string(64, 'a') + R"(", "apkHex32": ")" + std::string(32, 'b') + R"("}]})";
  };
  write("first.json", manifest(3, "bin/svc", 5));
  ASSERT_EQ(provision({"seal", "--strict-generations", "k", "first.json", "r.bin"}).status, 0)
      << "a first seal has nothing to compare with";
  // Each record fails in its own way: slot 4 changes its path and stays at 3, slot 7 keeps its
  // contents and goes from 5 down to 2.
  write("second.json", manifest(3, "sbin/svc", 2));
  const Snapshot before = snapshotOf(dir_.path());
  // One line names both slots, so the operator can correct the manifest in one go. It replaces the
  // two warnings that are printed without the option.
  const std::string refusal =
      "business-provision: second.json: --strict-generations refuses generations that do not "
      "rise: slot 4 (svc): changed but its generation stays 3; slot 7 (push): generation goes "
      "down from 5 to 2; raise each above the store's, so that devices see a new record\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"seal", "--strict-generations", "k", "second.json", "r.bin"},
        std::vector<std::string>{"seal", "--dry-run", "--strict-generations", "k", "second.json",
                                 "r.bin"}}) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProcessResult refused = provision(arguments);
    EXPECT_EQ(refused.status, 65);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, refusal);
    // The refused runs leave the store at the first manifest, which is what the next seal is
    // compared with.
    EXPECT_EQ(snapshotOf(dir_.path()), before);
  }

  // The same manifest without the option is sealed with warnings. This step matters for the rest
  // of the test, because the store now holds generations 3 and 2.
  const ProcessResult warned = provision({"seal", "k", "second.json", "r.bin"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err,
            "business-provision: warning: slot 4 (svc): changed but its generation stays 3; raise "
            "it so that devices see a new record\n"
            "business-provision: warning: slot 7 (push): generation goes down from 5 to 2\n" +
                keyNotice("k"));
  // Slot 7 has no field listed, as its generation is the one thing that differs.
  EXPECT_EQ(warned.out,
            "changed slot 4 (svc): nativePath\n"
            "changed slot 7 (push): generation 5 -> 2\n"
            "sealed 2 active records into r.bin\n");

  // The comparison is with the store as it is now: 3 to 4 and 2 to 3 both rise. That slot 7 once
  // stood at 5 plays no part, since the store holds no history.
  write("third.json", manifest(4, "bin/svc", 3));
  const ProcessResult risen =
      provision({"seal", "--strict-generations", "k", "third.json", "r.bin"});
  EXPECT_EQ(risen.status, 0);
  EXPECT_EQ(risen.err, keyNotice("k"));
  EXPECT_EQ(risen.out,
            "changed slot 4 (svc): nativePath; generation 3 -> 4\n"
            "changed slot 7 (push): generation 2 -> 3\n"
            "sealed 2 active records into r.bin\n");
}

// Under --strict-generations nothing goes without a generation: an active record that the
// manifest leaves out is refused as a generation that does not rise (an empty manifest that a
// script made by mistake most of all), and a record at the highest generation, which cannot
// rise, is told what to do instead. Doing what the line says passes.
TEST_F(ProvisionTest, StrictGenerationsRefuseRemovalsAndSayWhatTheHighestGenerationNeeds) {
  const std::string demo = fileText(BUSINESS_DEMO_MANIFEST);
  seal(BUSINESS_DEMO_MANIFEST, "r.bin");
  const auto replaced = [&demo](const std::string& from, const std::string& to) {
    std::string text = demo;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  write("none.json", R"({"records": []})");
  write("kiosk.json", replaced("\"Launcher_2\"", "\"Launcher_3\""));
  // The demo without telemetry-agent (slot 0) and with sync-worker (slot 1) at generation 11.
  write("two.json",
        replaced("\"generation\": 12", "\"generation\": 11")
            .replace(demo.find("    {\n      \"slot\": 0"),
                     demo.find("    {\n      \"slot\": 1") - demo.find("    {\n      \"slot\": 0"),
                     ""));
  // The demo with telemetry-agent (slot 0, generation 3) deactivated under |generation|.
  const auto deactivatedAt = [&](int generation) {
    const std::size_t from = demo.find("    {\n      \"slot\": 0");
    return replaced(demo.substr(from, demo.find("    {\n      \"slot\": 1") - from),
                    R"(    {"slot": 0, "active": false, "kind": "native", "generation": )" +
                        std::to_string(generation) + "},\n");
  };
  // Under a higher generation, as the refusal of two.json says; and under the one it has.
  write("deactivated.json", deactivatedAt(4));
  write("kept.json", deactivatedAt(3));
  // kiosk.launcher changed under a new identifier, at the highest generation, as the refusal of
  // kiosk.json says.
  write("renamed.json", replaced("\"Launcher_2\"", "\"Launcher_3\"")
                            .replace(demo.find("\"kiosk.launcher\""), 16, "\"kiosk.launcher2\""));
  const std::string leftOut = ", and the manifest leaves it out";
  const struct {
    const char* manifest;
    std::string refusal;
  } kCases[] = {
      {"none.json",
       "slot 0 (telemetry-agent): active at generation 3" + leftOut +
           "; slot 1 (sync-worker): active at generation 12" + leftOut +
           "; slot 2 (push-relay): active at generation 1" + leftOut +
           "; slot 4 (kiosk.launcher): active at generation 4294967295, the highest, which cannot "
           "rise" +
           leftOut + "; slot 9 (log-shipper): active at generation 0" + leftOut +
           "; to remove slots 0, 1, 2 and 9, name each with \"active\": false and a generation "
           "above the store's, so that devices see the record go; slot 4 is at the highest "
           "generation, above which no deactivation can go: seal without --strict-generations to "
           "remove it"},
      {"kiosk.json",
       "slot 4 (kiosk.launcher): changed but its generation stays 4294967295, the highest, which "
       "cannot rise; slot 4 is at the highest generation: give the record a new identifier at "
       "generation 4294967295, which devices take for a new record, or seal without "
       "--strict-generations"},
      {"kept.json",
       "slot 0 (telemetry-agent): deactivated but its generation stays 3; to remove slot 0, name "
       "it with \"active\": false and a generation above the store's, so that devices see the "
       "record go"},
      {"two.json",
       "slot 0 (telemetry-agent): active at generation 3" + leftOut +
           "; slot 1 (sync-worker): generation goes down from 12 to 11; raise the generation of "
           "slot 1 above the store's, so that devices see a new record; to remove slot 0, name it "
           "with \"active\": false and a generation above the store's, so that devices see the "
           "record go"},
  };
  const Snapshot before = snapshotOf(dir_.path());
  for (const auto& c : kCases) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(std::string(c.manifest) + (dryRun ? " --dry-run" : ""));
      std::vector<std::string> arguments = {"seal", "--strict-generations", "k", c.manifest,
                                            "r.bin"};
      if (dryRun) arguments.insert(arguments.begin() + 1, "--dry-run");
      const ProcessResult refused = provision(arguments);
      EXPECT_EQ(refused.status, 65);
      EXPECT_EQ(refused.out, "");
      EXPECT_EQ(refused.err, "business-provision: " + std::string(c.manifest) +
                                 ": --strict-generations refuses generations that do not rise: " +
                                 c.refusal + "\n");
      EXPECT_EQ(snapshotOf(dir_.path()), before);
    }
  }
  const Bytes store = readFile("r.bin");
  const ProcessResult renamed =
      provision({"seal", "--strict-generations", "k", "renamed.json", "r.bin"});
  EXPECT_EQ(renamed.status, 0) << renamed.err;
  EXPECT_TRUE(renamed.out.starts_with("changed slot 4 (kiosk.launcher2): identifier, "))
      << renamed.out;
  testing::writeFile(dir_.file("r.bin"), store);
  const ProcessResult followed =
      provision({"seal", "--strict-generations", "k", "deactivated.json", "r.bin"});
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(followed.out,
            "deactivated slot 0 (telemetry-agent)\nsealed 4 active records into r.bin\n");

  // Without the mode a removal is a line of the summary, as ever.
  const ProcessResult removed = provision({"seal", "k", "none.json", "r.bin"});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_TRUE(removed.out.starts_with("removed slot 0 (inactive)\nremoved slot 1 (sync-worker)\n"))
      << removed.out;
}

// stage names the key it staged, read from the copy it checked: a KEYFILE replaced once the
// pair is in place (here while the parent's sync is held) does not change the ID it prints.
TEST_F(ProvisionTest, StageNamesTheKeyItStagedNotTheOneAtKeyfileNow) {
  write("m.json", kOneNative);
  seal("m.json", "r.bin");
  ASSERT_EQ(provision({"create-key", "other.key"}).status, 0);
  const std::string stagedId = businessKeyIdOf("k");
  const std::string mark = dir_.file("held.mark");
  const std::string release = dir_.file("held.release");
  // Its syncs: the two files, the staging directory, then the parent once the pair is in place.
  testing::StartedProgram started(heldAtSync({"stage", "k", "r.bin", "pair"}, 4, mark, release));
  ASSERT_TRUE(reachedHeldSync(mark)) << "the program reached the parent's sync";
  ASSERT_TRUE(testing::fileExists("pair/.key"));
  ASSERT_EQ(::rename("other.key", "k"), 0);
  testing::writeFile(release, {});
  const ProcessResult result = started.wait();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "staged k and r.bin into pair: 1 active record, business key ID " + stagedId + "\n");
  EXPECT_NE(businessKeyIdOf("k"), stagedId);
  EXPECT_EQ(businessKeyIdOf("pair/.key"), stagedId);
}

// The advice table: each refusal's advice, done as it says (the shell's words for it), and the
// run that was refused then passes. The generation advice is followed in the test above.
TEST_F(ProvisionTest, AdviceThatIsFollowedPasses) {
  write("m.json", kOneNative);
  seal("m.json", "r.bin");
  write("short.bin", "BSR1 and no more");
  ASSERT_EQ(::mkdir("pair", 0700), 0);
  ASSERT_EQ(::mkdir("taken", 0700), 0);
  testing::writeFile(dir_.file("-"), readFile("k"));
  const struct {
    std::vector<std::string> refused;
    std::string advice;                            // what the line tells the operator to do
    std::vector<std::vector<std::string>> doneBy;  // the tool's runs that do it, if any
    std::vector<std::string> then;                 // the run that now passes
  } kAdvice[] = {
      {{"seal", "new.key", "m.json", "new.bin"},
       "business-provision create-key new.key makes one",
       {{"create-key", "new.key"}},
       {"seal", "new.key", "m.json", "new.bin"}},
      {{"stage", "k", "r.bin", "pair"},
       "move it away or give DIR a new path",
       {},
       {"stage", "k", "r.bin", "pair2"}},
      {{"rekey", "k", "taken", "r.bin", "rekeyed.bin"},
       "move it away or give NEWKEY a new path",
       {},
       {"rekey", "k", "rekeyed.key", "r.bin", "rekeyed.bin"}},
      {{"seal", "k", "m.json", "short.bin"},
       "give RECORDS another path",
       {},
       {"seal", "k", "m.json", "sealed.bin"}},
      {{"check", "-", "m.json"}, "./- for a file called -", {}, {"check", "./-", "m.json"}},
      {{"seal", "k", "m.json", "r.bin", "--version"}, "--version stands alone", {}, {"--version"}},
  };
  for (const auto& a : kAdvice) {
    SCOPED_TRACE(::testing::PrintToString(a.refused));
    const ProcessResult refused = provision(a.refused);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find(a.advice), std::string::npos) << refused.err;
    for (const std::vector<std::string>& run : a.doneBy) {
      const ProcessResult done = provision(run);
      EXPECT_EQ(done.status, 0) << done.err;
    }
    const ProcessResult passed = provision(a.then);
    EXPECT_EQ(passed.status, 0) << passed.err;
  }
}

// --force replaces only a store: a file of 128 intact slot headers that does not open under the
// key. Its warning, and the refusal without it, say which it is: a store of another business
// key (no slot opens) or a damaged one (these slots do not open, or hold no record the inspector
// accepts), naming the first slots. Any other file of a store's size is refused with or without
// --force, naming what it is; files of other sizes are in OperatorMistakesChangeNoFile.
TEST_F(ProvisionTest, ForceReplacesOnlyAStoreAndSaysWhichCase) {
  write("one.json", kOneNative);
  ASSERT_EQ(provision({"create-key", "other.key"}).status, 0);
  ASSERT_EQ(provision({"seal", "other.key", "one.json", "foreign.bin"}).status, 0);
  seal("one.json", "ours.bin");
  const Bytes ours = readFile("ours.bin");
  // Any file of 65536 bytes: a photo, zeros, a store with one header damaged.
  Bytes random(65536);
  std::uint32_t state = 2463534242u;
  for (std::uint8_t& byte : random) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<std::uint8_t>(state);
  }
  testing::writeFile(dir_.file("photo.jpg"), random);
  testing::writeFile(dir_.file("zeros.bin"), Bytes(65536, 0));
  Bytes oneHeader = ours;
  oneHeader[9 * 512] ^= 1;
  testing::writeFile(dir_.file("header.bin"), oneHeader);
  // Slots that do not open: their ciphertext or tag changed.
  Bytes damaged = ours;
  for (const std::size_t slot : {5u, 6u, 20u, 21u, 22u, 23u, 100u}) damaged[slot * 512 + 300] ^= 1;
  testing::writeFile(dir_.file("damaged.bin"), damaged);
  Bytes one = ours;
  one[127 * 512 + 511] ^= 0x80;
  testing::writeFile(dir_.file("one.bin"), one);
  // Two stores under k spliced: slot 7 of one repeats the record of slot 4 of the other. Every
  // slot opens, and the set breaks a rule.
  write("seven.json", R"({"records": [{"slot": 7, "kind": "native", "identifier": "svc",
    "nativeName": "svc", "nativePath": "bin/svc"}]})");
  seal("seven.json", "seven.bin");
  Bytes repeated = ours;
  const Bytes seven = readFile("seven.bin");
  std::copy(seven.begin() + 7 * 512, seven.begin() + 8 * 512, repeated.begin() + 7 * 512);
  testing::writeFile(dir_.file("repeated.bin"), repeated);

  const std::string k = "the business key of k (business key ID " + businessKeyIdOf("k") + ")";
  const std::string onlyAStore =
      "; seal replaces only a store whose 128 slot headers are intact, with or without --force: "
      "give RECORDS another path";
  const struct {
    const char* records;
    int status;        // without --force; with it, 0 when it is replaced
    std::string line;  // without the refusal's or the warning's end
  } kFiles[] = {
      {"photo.jpg", 73,
       "photo.jpg: is 65536 bytes long, not a record store: 128 of its 128 slot headers are not "
       "those of a record slot (slots 0, 1, 2, 3, 4 and 123 more)" +
           onlyAStore},
      {"zeros.bin", 73,
       "zeros.bin: is 65536 bytes long, not a record store: 128 of its 128 slot headers are not "
       "those of a record slot (slots 0, 1, 2, 3, 4 and 123 more)" +
           onlyAStore},
      {"header.bin", 73,
       "header.bin: is 65536 bytes long, not a record store: 1 of its 128 slot headers is not "
       "that of a record slot (slot 9)" +
           onlyAStore},
      {"foreign.bin", 65,
       "foreign.bin: no slot of its 128 opens under " + k +
           ": the store was sealed under another business key"},
      {"damaged.bin", 65,
       "damaged.bin: the store is damaged: slots 5, 6, 20, 21, 22 and 2 more (7 of its 128) do "
       "not open under " +
           k + ", though the others do"},
      {"one.bin", 65,
       "one.bin: the store is damaged: slot 127 of its 128 does not open under " + k +
           ", though the others do"},
      {"repeated.bin", 65,
       "repeated.bin: the store is damaged: slot 7 of its 128 opens but holds no record the "
       "inspector accepts"},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.records);
    const Snapshot before = snapshotOf(dir_.path());
    const bool replaceable = file.status == 65;
    // The dry run first, since the seal replaces what it may.
    for (const bool dryRun : {true, false}) {
      std::vector<std::string> arguments = {"seal", "k", "one.json", file.records};
      if (dryRun) arguments.insert(arguments.begin() + 1, "--dry-run");
      const ProcessResult refused = provision(arguments);
      EXPECT_EQ(refused.status, file.status);
      EXPECT_EQ(
          refused.err,
          "business-provision: " + file.line +
              (replaceable ? "; seal --force replaces it, or give RECORDS another path" : "") +
              "\n");
      arguments.push_back("--force");
      const ProcessResult forced = provision(arguments);
      if (!replaceable) {
        EXPECT_EQ(forced.status, file.status);
        EXPECT_EQ(forced.err, refused.err) << "--force changes nothing";
        continue;
      }
      EXPECT_EQ(forced.status, 0);
      EXPECT_EQ(forced.err, "business-provision: warning: " + file.line +
                                (dryRun ? "; it would be replaced" : "; replaced") +
                                ", as --force asks\n" + keyNotice("k"));
      if (dryRun) {
        EXPECT_EQ(snapshotOf(dir_.path()), before);
      } else {
        EXPECT_EQ(provision({"inspect", "k", file.records}).status, 0);
      }
    }
    if (!replaceable) {
      EXPECT_EQ(snapshotOf(dir_.path()), before);
    }
  }
}

// A manifest refused on standard input is named so, with the place of the fault.
TEST_F(ProvisionTest, ManifestRefusedOnStandardInputIsNamedSo) {
  testing::ProgramRun streams{.input = testing::Stream::Pipe};
  streams.inputText = "{\"records\": [\n  7]}";
  const ProcessResult refused = provision({"check", "k", "-"}, streams);
  EXPECT_EQ(refused.status, 65);
  EXPECT_EQ(
      refused.err,
      "business-provision: standard input:2:3: records[0]: must be an object, not a number\n");
  streams.inputText = std::string(kMaxManifestSize + 1, ' ');
  expectOneErrorLine(provision({"check", "k", "-"}, streams),
                     "standard input: the manifest is larger than 1048576 bytes");
}

TEST_F(ProvisionTest, DemoManifestSurvivesSealShowAndCheck) {
  seal(BUSINESS_DEMO_MANIFEST, "r.bin");
  const ProcessResult shown = provision({"show", "k", "r.bin"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  Manifest fromDemo;
  Manifest fromShow;
  ASSERT_FALSE(parseManifest(fileText(BUSINESS_DEMO_MANIFEST), fromDemo).failed());
  const ManifestError error = parseManifest(shown.out, fromShow);
  ASSERT_FALSE(error.failed()) << error.message;
  EXPECT_EQ(fromShow.slots, fromDemo.slots);

  write("shown.json", shown.out);
  seal("shown.json", "again.bin");
  EXPECT_EQ(provision({"show", "k", "again.bin"}).out, shown.out);
  EXPECT_NE(readFile("again.bin"), readFile("r.bin")) << "every seal draws fresh nonces";

  const ProcessResult checked = provision({"check", "k", BUSINESS_DEMO_MANIFEST});
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.err, keyNotice("k"));
  EXPECT_EQ(shown.err, keyNotice("k"));
  EXPECT_EQ(checked.out, provision({"inspect", "k", "r.bin"}).out);
  EXPECT_TRUE(checked.out.ends_with("\nRECORD_INSPECTION_COMPLETE=1\n"));

  // The lines do not depend on the key: without one, check prints the same bytes.
  const ProcessResult keyless = provision({"check", BUSINESS_DEMO_MANIFEST});
  EXPECT_EQ(keyless.status, 0);
  EXPECT_EQ(keyless.err, "");
  EXPECT_EQ(keyless.out, checked.out);
  const ProcessResult piped =
      provision({"check", "-"},
                {.input = testing::Stream::Pipe, .inputText = fileText(BUSINESS_DEMO_MANIFEST)});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, checked.out);
}

// rekey writes the new pair and nothing else; the device reports the same lines from it, and the
// old pair is as it was.
TEST_F(ProvisionTest, RekeyGivesANewPairThatReportsTheSame) {
  seal(BUSINESS_DEMO_MANIFEST, "r.bin");
  Snapshot expected = snapshotOf(dir_.path());
  const ProcessResult rekeyed = provision({"rekey", "k", "new.key", "r.bin", "new.bin"});
  EXPECT_EQ(rekeyed.status, 0) << rekeyed.err;
  EXPECT_EQ(rekeyed.err, "");
  // The IDs to note beside the new key file, as create-key prints them.
  EXPECT_EQ(rekeyed.out,
            "rekeyed r.bin under k into new.bin under new.key; the report is the same: 5 active "
            "records\nbusiness key ID " +
                businessKeyIdOf("new.key") + "\ncontainer key ID " + containerKeyIdOfThisBuild() +
                "\n");
  EXPECT_NE(businessKeyIdOf("new.key"), businessKeyIdOf("k"));

  const ProcessResult before = provision({"inspect", "k", "r.bin"});
  const ProcessResult after = provision({"inspect", "new.key", "new.bin"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(std::count(after.out.begin(), after.out.end(), '\n'), 6);
  expectOneErrorLine(provision({"inspect", "k", "new.bin"}),
                     "new.bin: slot 0 does not open under the business key of k");
  EXPECT_EQ(testing::fileMode("new.key"), 0600u);
  EXPECT_EQ(testing::fileMode("new.bin"), 0600u);
  expected["./new.key"] = "file:" + fileText("new.key");
  expected["./new.bin"] = "file:" + fileText("new.bin");
  EXPECT_EQ(snapshotOf(dir_.path()), expected) << "the two new files, and the old ones unchanged";
}

// The inspection on the host gives the inspector's bytes and statuses, and says why.
// stage copies a pair that inspects into a new directory under the names a device reads, and
// refuses, creating nothing, a pair that does not belong together or a DIR that is not new.
TEST_F(ProvisionTest, StageMakesANewDirectoryOfAPairThatInspects) {
  seal(BUSINESS_DEMO_MANIFEST, "r.bin");
  const ProcessResult staged = provision({"stage", "k", "r.bin", "pair/"});
  ASSERT_EQ(staged.status, 0) << staged.err;
  EXPECT_EQ(staged.out, "staged k and r.bin into pair: 5 active records, business key ID " +
                            businessKeyIdOf("k") + "\n");
  EXPECT_EQ(staged.err, "");
  EXPECT_EQ(readFile("pair/.key"), readFile("k"));
  EXPECT_EQ(readFile("pair/records.bin"), readFile("r.bin"));
  struct stat status {};
  ASSERT_EQ(::stat("pair", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  for (const char* file : {"pair/.key", "pair/records.bin"}) {
    ASSERT_EQ(::stat(file, &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << file;
  }
  const Snapshot pair = snapshotOf(dir_.file("pair"));
  EXPECT_EQ(pair.size(), 3u) << "the directory, the two files and nothing else";
  EXPECT_TRUE(pair.contains("./.key") && pair.contains("./records.bin"));

  ASSERT_EQ(provision({"create-key", "other.key"}).status, 0);
  write("notes.txt", "x");
  const Snapshot before = snapshotOf(dir_.path());
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string line;
  } kRefusals[] = {
      {{"stage", "k", "r.bin", "pair"},
       73,
       "pair: already exists (a directory); stage creates DIR as a new directory and replaces "
       "nothing: move it away or give DIR a new path"},
      {{"stage", "k", "r.bin", "notes.txt"}, 73, "notes.txt: already exists; stage creates DIR"},
      {{"stage", "k", "r.bin", "r.bin"},
       73,
       "r.bin: is the record store r.bin; stage never writes over an input: give DIR a new path"},
      {{"stage", "other.key", "r.bin", "new"},
       65,
       "r.bin: slot 0 does not open under the business key of other.key (business key ID " +
           businessKeyIdOf("other.key") + ")"},
      {{"stage", "none.key", "r.bin", "new"}, 66, "none.key: there is no such file"},
      {{"stage", "k", "r.bin", "missing/new"},
       73,
       "missing/new: its directory missing cannot be opened and locked: No such file or "
       "directory"},
      {{"stage", "k", "r.bin"}, 64, "stage: missing operand DIR"},
  };
  for (const auto& refusal : kRefusals) {
    SCOPED_TRACE(refusal.arguments.back());
    const ProcessResult result = provision(refusal.arguments);
    EXPECT_EQ(result.status, refusal.status);
    EXPECT_EQ(result.out, "");
    expectOneErrorLine(result, refusal.line);
    EXPECT_EQ(snapshotOf(dir_.path()), before);
  }
}

TEST_F(ProvisionTest, InspectGivesTheInspectorsOutputAndStatus) {
  const std::string dataDir = BUSINESS_E2E_DATA_DIR;
  ::mkdir(dataDir.c_str(), 0700);
  seal(BUSINESS_DEMO_MANIFEST, "r.bin");
  ASSERT_EQ(provision({"create-key", "other.key"}).status, 0);
  Bytes damaged = readFile("r.bin");
  damaged[2 * 512 + 100] ^= 1;
  // Slots are sealed one by one, so authentic slots of two stores under one key make a third
  // that seal would never write: two records with one identifier.
  write("three.json", R"({"records": [{"slot": 3, "kind": "native", "identifier": "svc",
    "nativeName": "a", "nativePath": "bin/a"}]})");
  write("nine.json", R"({"records": [{"slot": 9, "kind": "native", "identifier": "svc",
    "nativeName": "b", "nativePath": "bin/b"}]})");
  seal("three.json", "three.bin");
  seal("nine.json", "nine.bin");
  Bytes repeated = readFile("three.bin");
  const Bytes nine = readFile("nine.bin");
  std::copy_n(nine.begin() + 9 * 512, 512, repeated.begin() + 9 * 512);
  const struct {
    const char* name;
    std::string key;
    Bytes records;
    int status;
    std::string words;  // of the host's line, besides the file
  } kStores[] = {
      {"accepted", "k", readFile("r.bin"), 0, ""},
      {"another business key", "other.key", readFile("r.bin"), 3,
       "/records.bin: slot 0 does not open under the business key of " + dataDir +
           "/.key (business key ID " + businessKeyIdOf("other.key") +
           "): the store was sealed under another business key, or it is damaged"},
      {"damaged slot", "k", damaged, 3,
       "/records.bin: slot 2 does not open under the business key of " + dataDir +
           "/.key (business key ID " + businessKeyIdOf("k") +
           "), though the slots before it do: the slot is damaged"},
      {"short store", "k", Bytes(100, 0), 3,
       "/records.bin: is 100 bytes, not a record store (exactly 65536 bytes)"},
      {"no key", "", readFile("r.bin"), 2,
       "/.key: there is no such file; business-provision create-key " + dataDir +
           "/.key makes one"},
      {"repeated identifier", "k", repeated, 3,
       "/records.bin: slot 9 (svc): identifier \"svc\" is also the identifier of slot 3 (svc): "
       "identifiers must differ"},
  };
  for (const auto& store : kStores) {
    SCOPED_TRACE(store.name);
    ::unlink((dataDir + "/.key").c_str());
    if (!store.key.empty()) testing::writeFile(dataDir + "/.key", readFile(store.key));
    testing::writeFile(dataDir + "/records.bin", store.records);
    const ProcessResult device = runProgram(BUSINESS_INSPECT_E2E, {});
    const ProcessResult host = provision({"inspect", dataDir + "/.key", dataDir + "/records.bin"});
    EXPECT_EQ(device.status, store.status);
    EXPECT_EQ(host.status, device.status);
    EXPECT_EQ(host.out, device.out);
    EXPECT_EQ(device.err, "");
    if (device.status == 0) {
      EXPECT_EQ(host.err, "");
      EXPECT_FALSE(host.out.empty());
    } else {
      expectOneErrorLine(host, device.status == 2 ? "/.key: " : "/records.bin: ");
      expectOneErrorLine(host, store.words);
    }
  }
}

TEST_F(ProvisionTest, HelpForEveryCommandCreatesNothing) {
  const Snapshot before = snapshotOf(dir_.path());
  // Help may be asked for before, after or without operands. {"create-key", "-h", "new.key"} has a
  // valid operand, so a program that acted before it had read the options would create the file.
  const std::vector<std::vector<std::string>> kHelp = {
      {"--help"},
      {"-h"},
      {"help"},
      {"help", "help"},
      {"create-key", "--help"},
      {"create-key", "-h", "new.key"},
      {"seal", "k", "--help"},
      {"check", "-h"},
      {"show", "--help"},
      {"inspect", "-h"},
      {"rekey", "--help"},
      {"help", "seal"},
      {"-h", "show"},
  };
  for (const auto& arguments : kHelp) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProcessResult result = provision(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // A single argument, or help about help, shows the page of the tool as a whole; the rest show
    // a command's page.
    const bool forTool =
        arguments.size() == 1 || arguments == std::vector<std::string>{"help", "help"};
    // The command is the second argument when help comes first, as in "help seal", and the first
    // otherwise, as in "seal k --help". For the tool's own page it is empty, and the comparison
    // below then covers the common beginning.
    const std::string command = forTool                                          ? ""
                                : arguments[0] == "help" || arguments[0] == "-h" ? arguments[1]
                                                                                 : arguments[0];
    EXPECT_TRUE(result.out.starts_with("usage: business-provision " + command)) << result.out;
    EXPECT_NE(result.out.find("exit status"), std::string::npos);
    EXPECT_EQ(snapshotOf(dir_.path()), before);
  }
  const std::string sealHelp = provision({"seal", "-h"}).out;
  for (const char* option : {"--force", "--dry-run", "--strict-generations"}) {
    EXPECT_NE(sealHelp.find(std::string("[") + option + "]"), std::string::npos) << option;
  }
  EXPECT_TRUE(provision({"check", "-h"})
                  .out.starts_with("usage: business-provision check [-h] [KEYFILE] MANIFEST\n"));
  // The page of rekey has its own text for status 0, with the operand names that the command
  // takes.
  EXPECT_NE(provision({"help", "rekey"}).out.find("\n  0   NEWKEY and NEWRECORDS were written"),
            std::string::npos);
  EXPECT_NE(provision({"--help"}).out.find("  74  "), std::string::npos);
}

TEST_F(ProvisionTest, VersionNamesTheContainerKeyWithoutShowingIt) {
  const ProcessResult result = provision({"--version"});
  EXPECT_EQ(result.status, 0);
  const std::string keyHex = fileText(BUSINESS_CONTAINER_KEY_HEX).substr(0, 64);
  EXPECT_EQ(result.out,
            "business-provision 0.1.0\ncontainer key ID " + containerKeyIdOfThisBuild() + "\n");
  // Slides a window of eight digits over the 64 of the key, from 0 to 56, so a fragment of four
  // bytes or more printed in the same digits would be found wherever it starts.
  for (std::size_t i = 0; i + 8 <= keyHex.size(); ++i) {
    EXPECT_EQ(result.out.find(keyHex.substr(i, 8)), std::string::npos) << "no part of the key";
  }
}

// create-key and key-id name a key by its business key ID, which this test computes on its own
// from the key in the file; no part of the key itself is printed.
TEST_F(ProvisionTest, KeyIdsNameKeysWithoutShowingThem) {
  const std::string containerKey = "container key ID " + containerKeyIdOfThisBuild() + "\n";
  const ProcessResult created = provision({"create-key", "other.key"});
  EXPECT_EQ(created.status, 0);
  // Computed after create-key has made the file, from the key that is in it.
  const std::string otherId = businessKeyIdOf("other.key");
  EXPECT_EQ(created.out,
            "created business key other.key\nbusiness key ID " + otherId + "\n" + containerKey);
  EXPECT_EQ(created.err, "");
  // A second create-key on a valid key file keeps it. The same ID in the output shows that the key
  // was not replaced, and the first word tells the two outcomes apart.
  const ProcessResult kept = provision({"create-key", "other.key"});
  EXPECT_EQ(kept.out, "kept the existing business key other.key\nbusiness key ID " + otherId +
                          "\n" + containerKey);

  for (const char* path : {"k", "other.key"}) {
    SCOPED_TRACE(path);
    const ProcessResult shown = provision({"key-id", path});
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "business key ID " + businessKeyIdOf(path) + "\n");
    EXPECT_EQ(shown.err, "");
    BusinessKey key{};
    ASSERT_TRUE(loadBusinessKey(path, false, &key, nullptr));
    // The key in hex is needed for the search below; the binary copy is wiped right after it was
    // converted.
    const std::string keyHex = testing::toHex(key);
    wipeBusinessKey(&key);
    for (std::size_t i = 0; i + 8 <= keyHex.size(); ++i) {
      EXPECT_EQ(shown.out.find(keyHex.substr(i, 8)), std::string::npos) << "no part of the key";
    }
  }
  // Two keys made one after the other get different IDs; an ID taken from the label alone would be
  // the same for both.
  EXPECT_NE(businessKeyIdOf("k"), otherId);
}

// The description of the build note in |program| as `readelf -n` shows it, decoded from its hex
// bytes; empty when readelf shows no build note. Found in its section, or, in a program without
// section headers, among the notes of its segments.
std::string readelfBuildNote(const std::string& program, bool inSection = true) {
  const ProcessResult shown = runProgram(BUSINESS_READELF, {"-n", program});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "") << "readelf takes the notes as they are";
  const std::size_t section =
      inSection
          ? shown.out.find(std::string("Displaying notes found in: ") + kBuildNoteSection + "\n")
          : 0;
  const std::size_t owner = shown.out.find("\n  business ", section);
  const std::string data = "description data: ";
  const std::size_t start = shown.out.find(data, owner);
  if (section == std::string::npos || owner == std::string::npos || start == std::string::npos) {
    return "";
  }
  std::string hex = shown.out.substr(start + data.size());
  hex = hex.substr(0, hex.find('\n'));
  std::erase(hex, ' ');
  const Bytes bytes = testing::fromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

// |program| as a program stripped of its section headers (objcopy --strip-sections): the header
// points at no section table; the segments, notes included, stay, and the program still runs.
Bytes withoutSectionHeaders(const std::string& program) {
  Bytes bytes = readFile(program);
  const testing::ElfShape shape{.is64 = bytes.at(4) == 2, .bigEndian = bytes.at(5) == 2};
  const std::size_t word = shape.is64 ? 8 : 4;
  const std::size_t sectionTable = shape.is64 ? 0x28 : 0x20;   // e_shoff
  const std::size_t sectionFields = shape.is64 ? 0x3a : 0x2e;  // e_shentsize, e_shnum, e_shstrndx
  testing::putUnsigned(shape, bytes, sectionTable, word, 0);
  testing::putUnsigned(shape, bytes, sectionFields, 6, 0);
  return bytes;
}

// Both programs carry this build's container key ID and version in their build note, as
// readelf reads it too, in every build (a sanitizer's build included); on the ARM builds they
// are ELF32 (armhf) and ELF64 (arm64) programs. A program stripped of its section headers keeps
// the note in its note segment, where both find it.
TEST_F(ProvisionTest, BuildIdNamesTheBuildOfBothPrograms) {
  const std::string keyId = containerKeyIdOfThisBuild();
  const std::string lines =
      "container key ID " + keyId + "\nversion 0.1.0\nthe container key ID is this build's\n";
  for (const char* program : {BUSINESS_PROVISION, BUSINESS_INSPECT, BUSINESS_INSPECT_E2E}) {
    SCOPED_TRACE(program);
    const ProcessResult result = provision({"build-id", program});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, lines);
    EXPECT_EQ(result.err, "");
    testing::writeFile(dir_.file("stripped"), withoutSectionHeaders(program), 0700);
    const ProcessResult stripped = provision({"build-id", "stripped"});
    EXPECT_EQ(stripped.status, 0) << stripped.err;
    EXPECT_EQ(stripped.out, lines);
    if (std::string_view(BUSINESS_READELF).empty()) {
      std::printf("not compared with readelf: no readelf was found\n");
    } else {
      EXPECT_EQ(readelfBuildNote(program), "container-key-id=" + keyId + ";version=0.1.0");
      EXPECT_EQ(readelfBuildNote("stripped", false),
                "container-key-id=" + keyId + ";version=0.1.0");
    }
  }
  testing::writeFile(dir_.file("stripped"), withoutSectionHeaders(BUSINESS_PROVISION), 0700);
  const ProcessResult strippedRuns = runProgram(dir_.file("stripped"), {"--version"});
  EXPECT_EQ(strippedRuns.status, 0) << "a stripped program still runs";
  EXPECT_TRUE(strippedRuns.out.ends_with("container key ID " + keyId + "\n"));
  EXPECT_TRUE(provision({"--version"}).out.ends_with("container key ID " + keyId + "\n"));
}

// Another build's program, and files that are no program or are damaged: one line each, and
// only the other build's program gets its note printed.
TEST_F(ProvisionTest, BuildIdRefusesWhatIsNoProgramOfThisBuild) {
  const testing::ElfShape shape;
  const testing::ElfImage other = testing::elfImage(
      shape, {{.contents = testing::buildNote(shape, "0000000000000000", "9.9")}});
  testing::writeFile(dir_.file("other.elf"), other.bytes);
  const ProcessResult result = provision({"build-id", "other.elf"});
  EXPECT_EQ(result.status, 65);
  EXPECT_EQ(result.out, "container key ID 0000000000000000\nversion 9.9\n");
  expectOneErrorLine(result,
                     "other.elf: was built with container key ID 0000000000000000, not "
                     "this build's " +
                         containerKeyIdOfThisBuild() +
                         ": a key file made by either build does not open with the other");

  const Bytes program = readFile(BUSINESS_PROVISION);
  Bytes truncated(program.begin(), program.begin() + 4096);
  Bytes renamed = program;
  const std::string field = "container-key-id=";
  const auto at = std::search(renamed.begin(), renamed.end(), field.begin(), field.end());
  ASSERT_NE(at, renamed.end());
  *at = 'C';
  testing::ElfImage wide = other;
  testing::putUnsigned(shape, wide.bytes, wide.contents[0], 4, 1 << 20);  // the name's size
  const testing::ElfImage noNote =
      testing::elfImage(shape, {{.contents = testing::elfNote(shape, "GNU", 1, "0123")}});
  const testing::ElfImage twoNotes = testing::elfImage(
      shape, {{.contents = testing::buildNote(shape, containerKeyIdOfThisBuild(), "0.1.0")},
              {.contents = testing::buildNote(shape, "0000000000000000", "0.1.0")}});
  const struct {
    const char* name;
    Bytes bytes;
    std::string words;
  } kFiles[] = {
      {"truncated header", Bytes(other.bytes.begin(), other.bytes.begin() + 40),
       "truncated header: ends inside its ELF header: it is truncated"},
      {"truncated program", truncated,
       "truncated program: its section table runs past the end of the file: it is truncated"},
      {"note too wide", wide.bytes,
       "note too wide: a note runs past the end of its section: the file is damaged"},
      {"renamed field", renamed,
       "renamed field: its build note is not of the form container-key-id=<16 hex "
       "digits>;version=<version>: it is damaged"},
      {"no note", noNote.bytes,
       "no note: is an ELF file without a build note: it is no program of this project"},
      {"two notes", twoNotes.bytes,
       "two notes: carries two build notes that name different builds: the file is damaged"},
      {"script", Bytes(asBytes("#!/bin/sh\n").begin(), asBytes("#!/bin/sh\n").end()),
       "script: is not an ELF file"},
      {"empty", {}, "empty: is not an ELF file"},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.name);
    testing::writeFile(dir_.file(file.name), file.bytes);
    const ProcessResult refused = provision({"build-id", file.name});
    EXPECT_EQ(refused.status, 65);
    EXPECT_EQ(refused.out, "");
    expectOneErrorLine(refused, file.words);
  }
}

// Output that does not arrive is a failure: status 74 and one line, and what was written to
// disk stays written. Descriptors closed at the start are never taken by a file.
TEST_F(ProvisionTest, OutputThatCannotBeWrittenIsAnError) {
  write("one.json", kOneNative);
  using testing::Stream;
  // Ways in which output can fail to arrive. Where standard error is closed too, there is no line
  // to read and the status alone has to tell.
  const struct {
    const char* name;
    Stream output;
    Stream error;
    // With the signal ignored, the write fails with an error that the program can report; with the
    // default action the signal ends the process first.
    bool ignoreSigpipe;
    int status;  // -1: killed by SIGPIPE
  } kStreams[] = {
      {"full device", Stream::DevFull, Stream::Pipe, false, 74},
      {"standard output closed", Stream::Closed, Stream::Pipe, false, 74},
      {"reader gone, SIGPIPE ignored", Stream::BrokenPipe, Stream::Pipe, true, 74},
      {"reader gone, SIGPIPE default", Stream::BrokenPipe, Stream::Pipe, false, -1},
      {"full device, standard error closed", Stream::DevFull, Stream::Closed, false, 74},
      {"both closed", Stream::Closed, Stream::Closed, false, 74},
  };
  // Commands that write files and commands that only print, help and version among them, are run
  // with each of the six setups.
  const std::vector<std::vector<std::string>> kCommands = {
      {"seal", "k", "one.json", "r.bin"},
      {"create-key", "new.key"},
      {"show", "k", "r.bin"},
      {"check", "k", "one.json"},
      {"inspect", "k", "r.bin"},
      {"rekey", "k", "new.key", "r.bin", "new.bin"},
      {"key-id", "k"},
      {"build-id", BUSINESS_PROVISION},
      {"--help"},
      {"--version"},
  };
  for (const auto& streams : kStreams) {
    for (const auto& arguments : kCommands) {
      SCOPED_TRACE(std::string(streams.name) + ": " + ::testing::PrintToString(arguments));
      ::unlink("r.bin");
      ::unlink("new.key");
      ::unlink("new.bin");
      // The outputs of the run before were removed above, so create-key has to make a new key and
      // rekey does not find its targets taken.
      const testing::ProgramRun setup{
          .output = streams.output, .error = streams.error, .ignoreSigpipe = streams.ignoreSigpipe};
      // These commands read a store, so one is sealed first, through ordinary streams.
      if (arguments[0] == "show" || arguments[0] == "inspect" || arguments[0] == "rekey") {
        seal("one.json", "r.bin");
      }
      const ProcessResult result = provision(arguments, setup);
      if (streams.status < 0) {
        // A process ended by a signal has no exit status of its own, so the signal is compared.
        EXPECT_EQ(result.signal, SIGPIPE);
      } else {
        EXPECT_EQ(result.status, streams.status);
      }
      // There is a line to check only if standard error could be read and the program lived long
      // enough to write it.
      if (streams.error == Stream::Pipe && streams.status > 0) {
        expectOneErrorLine(result, "business-provision: cannot write to standard output: ");
      }
      // The files a command writes are complete: the store opens, the key is a key.
      if (arguments[0] == "seal") {
        // Holds for the run killed by SIGPIPE as well: the store must be in place before the
        // report is written, so losing the report does not lose the store.
        EXPECT_EQ(provision({"inspect", "k", "r.bin"}).status, 0);
        if (streams.error == Stream::Pipe && streams.status > 0) {
          // The line ends by saying that the file was sealed, so that status 74 is not read as if
          // nothing had happened.
          EXPECT_TRUE(result.err.ends_with("; r.bin was sealed\n")) << result.err;
        }
      }
      if (arguments[0] == "rekey") {
        EXPECT_EQ(provision({"inspect", "new.key", "new.bin"}).status, 0);
        if (streams.error == Stream::Pipe && streams.status > 0) {
          EXPECT_TRUE(result.err.ends_with("; new.key and new.bin were written\n")) << result.err;
        }
      }
      if (arguments[0] == "create-key") {
        // "kept" shows that the failed run left a key file that opens; one that was incomplete
        // would be refused here.
        EXPECT_TRUE(provision({"create-key", "new.key"})
                        .out.starts_with("kept the existing business key new.key\n"));
      }
    }
  }
}

TEST_F(ProvisionTest, ClosedStandardDescriptorsAreNeverTakenByAFile) {
  write("one.json", kOneNative);
  // A new file gets the lowest free descriptor. With 0, 1 and 2 closed at the start, the store
  // could become descriptor 1 or 2, and the messages would be written into it.
  const testing::ProgramRun allClosed{.input = testing::Stream::Closed,
                                      .output = testing::Stream::Closed,
                                      .error = testing::Stream::Closed};
  const ProcessResult sealed = provision({"seal", "k", "one.json", "r.bin"}, allClosed);
  // The store is written, but the report has nowhere to go, which counts as output that failed.
  EXPECT_EQ(sealed.status, 74);
  EXPECT_EQ(provision({"inspect", "k", "r.bin"}).status, 0) << "no line landed in the store";
  EXPECT_EQ(provision({"show", "k", "r.bin"}).status, 0);

  const testing::ProgramRun errorClosed{.error = testing::Stream::Closed};
  const Bytes key = readFile("k");
  // The target is the key file itself, and the refusal cannot be printed. The status still tells
  // it, and the key must be the same afterwards: the message must not end up in a file that
  // happens to be open on descriptor 2.
  const ProcessResult failed = provision({"seal", "k", "one.json", "k"}, errorClosed);
  EXPECT_EQ(failed.status, 73);
  EXPECT_EQ(readFile("k"), key);
}

TEST_F(ProvisionTest, ClosedStandardInputReadsAsAnEmptyManifest) {
#if defined(BUSINESS_TESTS_EMULATED)
  // binfmt_misc hands the emulator the program's file on the lowest free descriptor, so a
  // program started under emulation with descriptor 0 closed finds its own binary there.
  GTEST_SKIP() << "descriptor 0 is the program file under the emulator";
#endif
  // Reading from a closed descriptor fails; the expected result is that of a manifest without any
  // bytes, not a read error.
  const testing::ProgramRun inputClosed{.input = testing::Stream::Closed};
  const ProcessResult refused = provision({"seal", "k", "-", "new.bin"}, inputClosed);
  EXPECT_EQ(refused.status, 65);
  expectOneErrorLine(refused, "standard input:1:1: the manifest is empty");
  // The manifest is refused before a store is created.
  EXPECT_FALSE(testing::fileExists("new.bin"));
}

// fleet through the program: the stream on standard input, the listed devices written after
// the summary from the temporary file that holds them, and an output that cannot be written.
TEST_F(ProvisionTest, FleetReadsStandardInputAndWritesItsLinesAfterTheSummary) {
  write("m.json", kOneNative);
  const ProcessResult lines = provision({"check", "m.json"});
  ASSERT_EQ(lines.status, 0) << lines.err;
  std::string stream;
  for (std::size_t start = 0; start < lines.out.size();) {
    const std::size_t end = lines.out.find('\n', start);
    stream += "a\t" + lines.out.substr(start, end + 1 - start);
    start = end + 1;
  }
  const ProcessResult current =
      provision({"fleet", "m.json", "-"}, {.input = testing::Stream::Pipe, .inputText = stream});
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(current.out, "1 device against m.json: 1 current, 0 behind, 0 differ, 0 failed\n");
  EXPECT_EQ(current.err, "");

  stream += "b\tstatus=3\n";
  const ProcessResult mixed =
      provision({"fleet", "m.json", "-"}, {.input = testing::Stream::Pipe, .inputText = stream});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out,
            "2 devices against m.json: 1 current, 0 behind, 0 differ, 1 failed\n"
            "b: failed: the inspector rejected the record file (status 3) (standard input line "
            "3); fix: install the pair sealed from m.json\n");
  EXPECT_EQ(mixed.err, "business-provision: 1 of 2 devices is not current\n");

  const ProcessResult full = provision(
      {"fleet", "m.json", "-"},
      {.input = testing::Stream::Pipe, .output = testing::Stream::DevFull, .inputText = stream});
  EXPECT_EQ(full.status, 74);
  expectOneErrorLine(full, "cannot write to standard output");
}

}  // namespace
}  // namespace business
