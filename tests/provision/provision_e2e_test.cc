// Runs the real business-provision binary: operator mistakes, the commands' output, the
// command-line conventions, and output that cannot be written.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/crypto.h"
#include "tests/support/process.h"
#include "tests/support/test_util.h"
#include "tools/provision/manifest.h"

namespace business {
namespace {

using testing::ProcessResult;
using testing::readFile;
using testing::runProgram;
using testing::TempDir;

ProcessResult provision(const std::vector<std::string>& arguments) {
  return runProgram(BUSINESS_PROVISION, arguments);
}

// business-provision with |arguments| and the standard streams that |streams| sets up.
ProcessResult provision(const std::vector<std::string>& arguments, testing::ProgramRun streams) {
  streams.program = BUSINESS_PROVISION;
  streams.arguments = arguments;
  return runProgram(streams);
}

std::string fileText(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Everything under a directory: each entry's type, and a file's bytes or a link's target.
using Snapshot = std::map<std::string, std::string>;

void addToSnapshot(const std::string& path, const std::string& name, Snapshot& snapshot) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISREG(status.st_mode)) {
    snapshot[name] = "file:" + fileText(path);
  } else if (S_ISLNK(status.st_mode)) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    snapshot[name] =
        "link:" + std::string(target, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
  } else if (S_ISDIR(status.st_mode)) {
    snapshot[name] = "directory";
    DIR* dir = ::opendir(path.c_str());
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..")
        addToSnapshot(path + "/" + child, name + "/" + child, snapshot);
    }
    if (dir != nullptr) ::closedir(dir);
  } else {
    snapshot[name] = "special";
  }
}

Snapshot snapshotOf(const std::string& directory) {
  Snapshot snapshot;
  addToSnapshot(directory, ".", snapshot);
  return snapshot;
}

// The one line a failure must leave on standard error.
void expectOneErrorLine(const ProcessResult& result, std::string_view fragment) {
  EXPECT_TRUE(result.err.starts_with("business-provision: ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_NE(result.err.find(fragment), std::string::npos) << result.err;
}

// The container key ID this build prints: the first 8 bytes of SHA-256 over the label and the
// key, computed here from the key file the build was configured with.
std::string containerKeyIdOfThisBuild() {
  const Bytes key = testing::fromHex(fileText(BUSINESS_CONTAINER_KEY_HEX).substr(0, 64));
  const ByteView label = asBytes("business container key id v1");
  Bytes input(label.begin(), label.end());
  input.insert(input.end(), key.begin(), key.end());
  return testing::toHex(ByteView(sha256(input)).first(8));
}

constexpr char kOneNative[] = R"({"records": [{"slot": 4, "kind": "native", "identifier": "svc",
  "nativeName": "svc", "nativePath": "bin/svc"}]})";

class ProvisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    ASSERT_EQ(provision({"create-key", "k"}).status, 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir("/"), 0); }

  void write(const std::string& name, std::string_view text) {
    testing::writeFile(dir_.file(name), asBytes(text));
  }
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
  write("rule.json", R"({"records": [{"slot": 3, "kind": "native", "identifier": "svc",
    "nativeName": "svc", "nativePath": "/bin/svc"}]})");
  write("duplicate.json", R"({"records": [{"slot": 3, "kind": "native", "identifier": "svc",
    "nativeName": "a", "nativePath": "bin/a"}, {"slot": 9, "kind": "native",
    "identifier": "svc", "nativeName": "b", "nativePath": "bin/b"}]})");
  const Snapshot before = snapshotOf(dir_.path());

  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string fragment;  // what the line must say
  } kCases[] = {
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
       "dir.link/r.bin: its directory dir.link cannot be opened and locked: is a symbolic link, "
       "which is refused"},
      {{"seal", "k", "m.json", "missing/r.bin"},
       73,
       "missing/r.bin: its directory missing cannot be opened and locked: No such file"},
      // An existing store that does not open under the key.
      {{"seal", "k", "m.json", "foreign.bin"},
       65,
       "foreign.bin: slot 0: business slot authentication failed; the store was sealed under "
       "another business key than the one in k, or it is damaged; seal --force replaces it"},
      {{"seal", "k", "m.json", "damaged.bin"},
       65,
       "damaged.bin: slot 5: business slot authentication failed; the slot is damaged"},
      {{"seal", "k", "m.json", "short.bin"},
       65,
       "short.bin: business record file has invalid type or size: it is 5 bytes; a record file "
       "is exactly 65536 bytes; seal --force"},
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
      // Records that break a rule: the words are the subject of RecordRefusalsSayWhatToFix.
      {{"seal", "k", "rule.json", "new.bin"}, 65, "rule.json: slot 3 (svc): records[0].nativePath"},
      {{"seal", "k", "duplicate.json", "new.bin"},
       65,
       "duplicate.json: slot 9 (svc): records[1].identifier \"svc\" is also the identifier of slot "
       "3"},
      // Inputs that cannot be opened, or are not what they should be.
      {{"seal", "none.key", "m.json", "new.bin"},
       66,
       "none.key: business key is missing or invalid: there is no such file; business-provision "
       "create-key makes one"},
      {{"seal", "k", "none.json", "new.bin"},
       66,
       "none.json: cannot open the manifest: No such file or directory"},
      {{"check", "k", "m.link"}, 66, "m.link: cannot open the manifest: is a symbolic link, which"},
      {{"check", "k", "dir"}, 66, "dir: is a directory, not a regular file; a manifest is a file"},
      {{"check", "k.link", "m.json"},
       66,
       "k.link: open deployment record failed (errno 40): is a symbolic link, which is refused"},
      {{"check", "dir", "m.json"},
       66,
       "dir: deployment record has an invalid type or size: is a directory, not a regular file"},
      {{"check", "plain.key", "m.json"},
       65,
       "plain.key: business key is missing or invalid: the file is not sealed"},
      {{"check", "flipped.key", "m.json"},
       65,
       "flipped.key: deployment record authentication failed: the key file was sealed under "
       "another container key than this build's (container key ID " +
           containerKeyIdOfThisBuild() + "), or it is damaged"},
      {{"show", "k", "foreign.bin"}, 65, "foreign.bin: slot 0: business slot authentication"},
      {{"show", "k", "none.bin"}, 66, "none.bin: open business record failed (errno 2): No such"},
      {{"show", "k", "dir"}, 66, "dir: business record file has invalid type or size: is a dir"},
      // create-key replaces nothing.
      {{"create-key", "m.json"},
       65,
       "m.json: business key is missing or invalid: the file is not sealed, so it is not a "
       "business key file; create-key never replaces it"},
      {{"create-key", "r.bin"}, 65, "r.bin: business key is missing or invalid"},
      {{"create-key", "flipped.key"}, 65, "flipped.key: deployment record authentication failed"},
      {{"create-key", "k.link"}, 73, "k.link: is a symbolic link, not a regular file; create-key"},
      {{"create-key", "dir"}, 73, "dir: is a directory, not a regular file; create-key replaces"},
      {{"create-key", "/dev/null"}, 73, "/dev/null: is a character device, not a regular file"},
      {{"create-key", "missing/k"}, 73, "missing/k: its directory missing cannot be opened"},
      // The device's view on the host, with the reason the device does not give.
      {{"inspect", "k", "foreign.bin"}, 3, "foreign.bin: slot 0: business slot authentication"},
      {{"inspect", "k", "short.bin"}, 3, "short.bin: business record file has invalid type"},
      {{"inspect", "flipped.key", "r.bin"}, 2, "flipped.key: deployment record authentication"},
      {{"inspect", "none.key", "r.bin"}, 2, "none.key: business key is missing or invalid"},
      // Usage: one line, pointing at the help.
      {{}, 64, "missing command; see 'business-provision --help'"},
      {{"frobnicate", "x"}, 64, "unknown command \"frobnicate\"; see 'business-provision --help'"},
      {{"--frobnicate"}, 64, "unknown option \"--frobnicate\"; see 'business-provision --help'"},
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
      {{"seal", "k", "m.json", "-"}, 64, "seal: RECORDS cannot be \"-\"; name a file"},
      {{"help", "frobnicate"},
       64,
       "unknown command \"frobnicate\"; see 'business-provision --help'"},
      {{"--version", "show"}, 64, "--version stands alone"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = provision(c.arguments);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    expectOneErrorLine(result, c.fragment);
    EXPECT_EQ(snapshotOf(dir_.path()), before);
  }
  struct stat devNull {};
  ASSERT_EQ(::stat("/dev/null", &devNull), 0);
  EXPECT_TRUE(S_ISCHR(devNull.st_mode));
}

// A record that breaks a rule, or two that share an identity: the one line names the slot, the
// identifier, the field by its JSON path, the value and the rule (or both slots, the shared
// value and the identity), and the status is the one every refused manifest gets.
TEST_F(ProvisionTest, RecordRefusalsSayWhatToFix) {
  const auto native = [](const char* slot, const char* identifier, const std::string& more) {
    return std::string(R"({"slot": )") + slot + R"(, "kind": "native", "identifier": ")" +
           identifier + "\", " + more + "}";
  };
  const auto apk = [](const std::string& more) {
    return R"({"slot": 4, "kind": "apkService", "identifier": "push", "apkName": "pusher",
      "apkPackage": "com.example.push", "apkServiceClass": ".PushService",
      "apkHex64": ")" +
           std::string(64, 'a') + R"(", "apkHex32": ")" + std::string(32, 'b') + "\"" + more + "}";
  };
  // APK fields, each replaced in turn.
  const auto apkWith = [&apk](const std::string& field, const std::string& value) {
    std::string record = apk("");
    const std::size_t start = record.find("\"" + field + "\": ") + field.size() + 4;
    const std::size_t end = record.find('"', start + 1) + 1;
    return record.replace(start, end - start, value);
  };
  const std::string x256(256, 'x');
  std::string emptyStrings65 = "\"\"";
  for (int i = 1; i < 65; ++i) emptyStrings65 += ", \"\"";
  const struct {
    const char* name;
    std::string records;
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
        "(records[1].identifier)"}},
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
    write("m.json", "{\"records\": [" + c.records + "]}");
    const ProcessResult result = provision({"check", "k", "m.json"});
    EXPECT_EQ(result.status, 65);
    EXPECT_EQ(result.out, "");
    for (const std::string& words : c.words) expectOneErrorLine(result, words);
  }
}

TEST_F(ProvisionTest, SealReportsWhatChanged) {
  write("first.json", R"({"records": [
    {"slot": 0, "kind": "native", "generation": 5, "identifier": "a", "nativeName": "a", "nativePath": "a"},
    {"slot": 1, "kind": "native", "identifier": "b", "nativeName": "b", "nativePath": "b"},
    {"slot": 2, "kind": "native", "identifier": "c", "nativeName": "c", "nativePath": "c"},
    {"slot": 3, "kind": "native", "identifier": "d", "nativeName": "d", "nativePath": "d"}]})");
  const ProcessResult first = provision({"seal", "k", "first.json", "r.bin"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "sealed 4 active records into r.bin\n");
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(testing::fileMode("r.bin"), 0600u);

  write("second.json", R"({"records": [
    {"slot": 0, "kind": "native", "generation": 2, "identifier": "a", "nativeName": "a", "nativePath": "a"},
    {"slot": 1, "kind": "native", "identifier": "b", "nativeName": "b", "nativePath": "b"},
    {"slot": 2, "active": false, "kind": "native"},
    {"slot": 9, "kind": "native", "identifier": "e", "nativeName": "e", "nativePath": "e"}]})");
  const ProcessResult second = provision({"seal", "k", "second.json", "r.bin"});
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out,
            "changed slot 0 (identifier \"a\")\n"
            "deactivated slot 2 (identifier \"c\")\n"
            "removed slot 3 (identifier \"d\")\n"
            "added slot 9 (identifier \"e\")\n"
            "sealed 3 active records into r.bin\n");
  EXPECT_EQ(second.err,
            "business-provision: warning: slot 0 (identifier \"a\"): generation goes down from 5 "
            "to 2\n");

  const ProcessResult again = provision({"seal", "--", "k", "second.json", "r.bin"});
  EXPECT_EQ(again.out, "sealed 3 active records into r.bin; no slot changed\n");
}

TEST_F(ProvisionTest, ForceReplacesAStoreThatDoesNotOpen) {
  write("short.bin", "short");
  write("one.json", kOneNative);
  const ProcessResult forced = provision({"seal", "k", "one.json", "short.bin", "--force"});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.out, "sealed 1 active record into short.bin\n");
  expectOneErrorLine(forced, "warning: short.bin: business record file has invalid type or size");
  EXPECT_NE(forced.err.find("; replaced, as --force asks"), std::string::npos);
  EXPECT_EQ(readFile("short.bin").size(), 65536u);
}

TEST_F(ProvisionTest, ManifestFromStandardInput) {
  testing::ProgramRun streams{.input = testing::Stream::Pipe, .inputText = kOneNative};
  const ProcessResult sealed = provision({"seal", "k", "-", "r.bin"}, streams);
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  const ProcessResult checked = provision({"check", "k", "-"}, streams);
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, provision({"inspect", "k", "r.bin"}).out);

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
  ManifestError error;
  ASSERT_TRUE(parseManifest(fileText(BUSINESS_DEMO_MANIFEST), &fromDemo, &error));
  ASSERT_TRUE(parseManifest(shown.out, &fromShow, &error)) << error.message;
  EXPECT_EQ(fromShow.slots, fromDemo.slots);

  write("shown.json", shown.out);
  seal("shown.json", "again.bin");
  EXPECT_EQ(provision({"show", "k", "again.bin"}).out, shown.out);
  EXPECT_NE(readFile("again.bin"), readFile("r.bin")) << "every seal draws fresh nonces";

  const ProcessResult checked = provision({"check", "k", BUSINESS_DEMO_MANIFEST});
  EXPECT_EQ(checked.status, 0);
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(checked.out, provision({"inspect", "k", "r.bin"}).out);
  EXPECT_TRUE(checked.out.ends_with("\nRECORD_INSPECTION_COMPLETE=1\n"));
}

// The inspection on the host gives the inspector's bytes and statuses, and says why.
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
      {"another business key", "other.key", readFile("r.bin"), 3, ""},
      {"damaged slot", "k", damaged, 3, ""},
      {"short store", "k", Bytes(100, 0), 3, ""},
      {"no key", "", readFile("r.bin"), 2, ""},
      {"repeated identifier", "k", repeated, 3,
       "/records.bin: slot 9 (svc): identifier \"svc\" is also the identifier of slot 3: "},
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
      {"help", "seal"},
      {"-h", "show"},
  };
  for (const auto& arguments : kHelp) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const ProcessResult result = provision(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const bool forTool =
        arguments.size() == 1 || arguments == std::vector<std::string>{"help", "help"};
    const std::string command = forTool                                          ? ""
                                : arguments[0] == "help" || arguments[0] == "-h" ? arguments[1]
                                                                                 : arguments[0];
    EXPECT_TRUE(result.out.starts_with("usage: business-provision " + command)) << result.out;
    EXPECT_NE(result.out.find("exit status"), std::string::npos);
    EXPECT_EQ(snapshotOf(dir_.path()), before);
  }
  EXPECT_NE(provision({"seal", "-h"}).out.find("--force"), std::string::npos);
  EXPECT_NE(provision({"--help"}).out.find("  74  "), std::string::npos);
}

TEST_F(ProvisionTest, VersionNamesTheContainerKeyWithoutShowingIt) {
  const ProcessResult result = provision({"--version"});
  EXPECT_EQ(result.status, 0);
  const std::string keyHex = fileText(BUSINESS_CONTAINER_KEY_HEX).substr(0, 64);
  EXPECT_EQ(result.out,
            "business-provision 0.1.0\ncontainer key ID " + containerKeyIdOfThisBuild() + "\n");
  for (std::size_t i = 0; i + 8 <= keyHex.size(); ++i) {
    EXPECT_EQ(result.out.find(keyHex.substr(i, 8)), std::string::npos) << "no part of the key";
  }
}

// Output that does not arrive is a failure: status 74 and one line, and what was written to
// disk stays written. Descriptors closed at the start are never taken by a file.
TEST_F(ProvisionTest, OutputThatCannotBeWrittenIsAnError) {
  write("one.json", kOneNative);
  using testing::Stream;
  const struct {
    const char* name;
    Stream output;
    Stream error;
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
  const std::vector<std::vector<std::string>> kCommands = {
      {"seal", "k", "one.json", "r.bin"},
      {"create-key", "new.key"},
      {"show", "k", "r.bin"},
      {"check", "k", "one.json"},
      {"inspect", "k", "r.bin"},
      {"--help"},
      {"--version"},
  };
  for (const auto& streams : kStreams) {
    for (const auto& arguments : kCommands) {
      SCOPED_TRACE(std::string(streams.name) + ": " + ::testing::PrintToString(arguments));
      ::unlink("r.bin");
      ::unlink("new.key");
      const testing::ProgramRun setup{
          .output = streams.output, .error = streams.error, .ignoreSigpipe = streams.ignoreSigpipe};
      if (arguments[0] == "show" || arguments[0] == "inspect") seal("one.json", "r.bin");
      const ProcessResult result = provision(arguments, setup);
      if (streams.status < 0) {
        EXPECT_EQ(result.signal, SIGPIPE);
      } else {
        EXPECT_EQ(result.status, streams.status);
      }
      if (streams.error == Stream::Pipe && streams.status > 0) {
        expectOneErrorLine(result, "business-provision: cannot write to standard output: ");
      }
      // The files a command writes are complete: the store opens, the key is a key.
      if (arguments[0] == "seal") {
        EXPECT_EQ(provision({"inspect", "k", "r.bin"}).status, 0);
        if (streams.error == Stream::Pipe && streams.status > 0) {
          EXPECT_TRUE(result.err.ends_with("; r.bin was sealed\n")) << result.err;
        }
      }
      if (arguments[0] == "create-key") {
        EXPECT_EQ(provision({"create-key", "new.key"}).out,
                  "kept the existing business key new.key\n");
      }
    }
  }
}

TEST_F(ProvisionTest, ClosedStandardDescriptorsAreNeverTakenByAFile) {
  write("one.json", kOneNative);
  const testing::ProgramRun allClosed{.input = testing::Stream::Closed,
                                      .output = testing::Stream::Closed,
                                      .error = testing::Stream::Closed};
  const ProcessResult sealed = provision({"seal", "k", "one.json", "r.bin"}, allClosed);
  EXPECT_EQ(sealed.status, 74);
  EXPECT_EQ(provision({"inspect", "k", "r.bin"}).status, 0) << "no line landed in the store";
  EXPECT_EQ(provision({"show", "k", "r.bin"}).status, 0);

  const testing::ProgramRun errorClosed{.error = testing::Stream::Closed};
  const Bytes key = readFile("k");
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
  const testing::ProgramRun inputClosed{.input = testing::Stream::Closed};
  const ProcessResult refused = provision({"seal", "k", "-", "new.bin"}, inputClosed);
  EXPECT_EQ(refused.status, 65);
  expectOneErrorLine(refused, "standard input:1:1: the manifest is empty");
  EXPECT_FALSE(testing::fileExists("new.bin"));
}

}  // namespace
}  // namespace business
