// fleet as a command: manifests checked and turned into the lines a device prints, a fleet's
// reports read from a directory or a stream, the summary and the devices to act on, the most
// serious first, --json, and the exit statuses of a fleet and of bad input.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_util.h"
#include "tools/provision/commands/command.h"
#include "tools/provision/text/json_parser.h"

namespace business {
namespace {

// The three manifests are successive versions of one fleet's records. Slot 0 keeps its identifier
// and path while its generation goes from 1 to 2 to 3, and the newest also adds slot 1, so each
// version gives a device different lines to print.
constexpr char kOldest[] = R"({"records": [
  {"slot": 0, "kind": "native", "generation": 1, "identifier": "svc", "nativeName": "svc",
   "nativePath": "bin/svc"}]})";
constexpr char kOlder[] = R"({"records": [
  {"slot": 0, "kind": "native", "generation": 2, "identifier": "svc", "nativeName": "svc",
   "nativePath": "bin/svc"}]})";
constexpr char kNewest[] = R"({"records": [
  {"slot": 0, "kind": "native", "generation": 3, "identifier": "svc", "nativeName": "svc",
   "nativePath": "bin/svc"},
  {"slot": 1, "kind": "native", "generation": 1, "identifier": "web", "nativeName": "web",
   "nativePath": "bin/web"}]})";

// The output of a result, the part that waits in its file included.
std::string outputOf(const CommandResult& result) {
  // Reading moves the position of the open file, so a second call on the same result would miss
  // the part already read. The tests therefore call this once per result and keep the string if
  // they need it again.
  std::string output = result.output;
  if (result.outputFile) {
    char chunk[4096];
    ssize_t got = 0;
    // A short read is fine, since only the bytes received are appended; the loop ends at the end
    // of the file, where read returns 0, or on an error, where it returns -1.
    while ((got = ::read(result.outputFile->fd(), chunk, sizeof chunk)) > 0) {
      output.append(chunk, static_cast<std::size_t>(got));
    }
  }
  return output;
}

class FleetCommandTest : public ::testing::Test {
 protected:
  // What a device would print is not written by hand: it is taken from the output of check on each
  // manifest and kept in lines under the manifest's file name. A change in that format thus
  // reaches the reports of these tests by itself. If check refuses a manifest, the fatal assertion
  // stops the test before its body runs.
  void SetUp() override {
    const std::pair<const char*, const char*> manifests[] = {
        {"new.json", kNewest}, {"older.json", kOlder}, {"oldest.json", kOldest}};
    for (const auto& [name, text] : manifests) {
      testing::writeFile(dir.file(name), asBytes(std::string(text)));
      CommandResult checked = findCommand("check")->run({{dir.file(name)}});
      ASSERT_EQ(checked.status, 0) << checked.error;
      lines[name] = checked.output;
    }
    ASSERT_EQ(::mkdir(reports.c_str(), 0700), 0);
  }
  // Calls the command directly, without the command line, so json is set as a field and no operand
  // count is checked on the way.
  CommandResult fleet(std::vector<std::string> operands, bool json = false) const {
    CommandInput input{std::move(operands)};
    input.json = json;
    return findCommand("fleet")->run(input);
  }
  // The order carries meaning: the newest manifest comes first, the older ones follow by age, and
  // the reports are last. It is why oldest.json, two places after the first, counts as 2 versions
  // behind.
  std::vector<std::string> all() const {
    return {dir.file("new.json"), dir.file("older.json"), dir.file("oldest.json"), reports};
  }
  // The file's name is the device's name in the output, so a report called two-behind gives the
  // line that starts with two-behind.
  void report(const std::string& device, const std::string& text) const {
    testing::writeFile(reports + "/" + device, asBytes(text));
  }

  // Must stay declared before reports, whose initializer calls dir.file: members are initialized
  // in the order of their declaration.
  testing::TempDir dir;
  const std::string reports = dir.file("reports");
  std::map<std::string, std::string> lines;
};

// Device b adds status=0 after the lines and still counts as current, so a report may carry a zero
// status without being held against the device.
TEST_F(FleetCommandTest, AFleetAllCurrentExitsZero) {
  report("a", lines["new.json"]);
  report("b", lines["new.json"] + "status=0\n");
  const CommandResult result = fleet(all());
  EXPECT_EQ(result.status, 0) << result.error;
  EXPECT_EQ(outputOf(result), "2 devices against " + dir.file("new.json") +
                                  ": 2 current, 0 behind, 0 differ, 0 failed\n");
}

TEST_F(FleetCommandTest, TheDevicesToActOnComeMostSeriousFirst) {
  report("current", lines["new.json"]);
  report("one-behind", lines["older.json"]);
  report("two-behind", lines["oldest.json"]);
  report("rejected", "status=3\n");
  // Drops the first line of a current report and keeps the rest, which is judged as differing;
  // keeping that first line alone, as the cut device of the JSON test does, is judged as failed.
  report("differs", lines["new.json"].substr(lines["new.json"].find('\n') + 1));
  const CommandResult result = fleet(all());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.error, "4 of 5 devices are not current");
  const std::string output = outputOf(result);
  const std::string newest = dir.file("new.json");
  EXPECT_TRUE(output.starts_with("5 devices against " + newest +
                                 ": 1 current, 2 behind, 1 differs, 1 failed\ndiffers: "))
      << output;
  // The leading newline ties each match to the start of a line, so a device's name inside another
  // line, or in the path of a manifest, is not taken for its entry.
  const std::size_t failed = output.find("\nrejected: failed: ");
  const std::size_t two =
      output.find("\ntwo-behind: behind: runs " + dir.file("oldest.json") + ", 2 versions behind");
  const std::size_t one =
      output.find("\none-behind: behind: runs " + dir.file("older.json") + ", 1 version behind");
  EXPECT_NE(failed, std::string::npos);
  EXPECT_LT(failed, two);
  EXPECT_LT(two, one);
  // A current device gets no line of its own. The summary does not disturb the search, as it
  // writes "1 current," with a comma.
  EXPECT_EQ(output.find("current:"), std::string::npos);
}

TEST_F(FleetCommandTest, JsonIsOneObjectPerDeviceWithTheSameVerdicts) {
  report("current", lines["new.json"]);
  report("behind", lines["oldest.json"]);
  report("cut", lines["new.json"].substr(0, lines["new.json"].find('\n') + 1));
  const std::string stream = dir.file("fleet.tsv");
  std::string text;
  // Builds the stream form of the same reports: each line gets the device's name and a tab in
  // front. For lines "ab\ncd\n" the first newline is at 2, so 3 characters are copied and the next
  // line starts at 3. The text has to end with a newline, or npos + 1 would wrap to 0 and start
  // the loop over.
  for (const auto& [device, file] : {std::pair{"current", "new.json"}, {"behind", "oldest.json"}}) {
    for (std::size_t start = 0; start < lines[file].size();) {
      const std::size_t end = lines[file].find('\n', start);
      text += std::string(device) + "\t" + lines[file].substr(start, end + 1 - start);
      start = end + 1;
    }
  }
  text += "cut\t" + lines["new.json"].substr(0, lines["new.json"].find('\n') + 1);
  testing::writeFile(stream, asBytes(text));
  std::vector<std::string> operands = all();
  // Index 0 holds the verdicts read from the directory and index 1 those from the stream. Being
  // maps by device, they compare equal whatever order the two forms list the devices in.
  std::map<std::string, std::string> verdicts[2];
  for (int form = 0; form < 2; ++form) {
    operands.back() = form == 0 ? reports : stream;
    const CommandResult result = fleet(operands, true);
    EXPECT_EQ(result.status, 1);
    const std::string output = outputOf(result);
    for (std::size_t start = 0; start < output.size();) {
      const std::size_t end = output.find('\n', start);
      JsonValue object;
      ASSERT_FALSE(parseJson(output.substr(start, end - start), 8, object).failed()) << output;
      verdicts[form][object.find("device")->text] = object.find("verdict")->text;
      start = end + 1;
    }
  }
  EXPECT_EQ(verdicts[0], (std::map<std::string, std::string>{
                             {"current", "current"}, {"behind", "behind"}, {"cut", "failed"}}));
  EXPECT_EQ(verdicts[0], verdicts[1]);
}

TEST_F(FleetCommandTest, BadInputIsOneLineAndItsStatus) {
  testing::writeFile(dir.file("broken.json"), asBytes(std::string("{\"records\": [")));
  testing::writeFile(dir.file("reports.tsv"), asBytes(std::string("")));
  // A report under a hidden name, which must not count: the empty directory case below expects the
  // directory to hold no device's report although this file is in it.
  report(".partial", "status=3\n");
  const struct {
    const char* name;
    std::vector<std::string> operands;
    int status;
    // Left empty where the wording is not pinned; the case then asks only for some message along
    // with the status.
    std::string error;
  } cases[] = {
      {"manifest that does not check", {dir.file("broken.json"), reports}, 65, ""},
      {"no reports",
       {dir.file("new.json"), dir.file("missing")},
       66,
       dir.file("missing") + ": cannot be opened: No such file or directory"},
      {"empty directory",
       {dir.file("new.json"), reports},
       65,
       reports + " holds no device's report; fix: collect the reports, then compare again"},
      {"empty stream",
       {dir.file("new.json"), dir.file("reports.tsv")},
       65,
       dir.file("reports.tsv") +
           " holds no device's report; fix: collect the reports, then compare again"},
      {"reports left out",
       {dir.file("new.json"), dir.file("older.json")},
       64,
       dir.file("older.json") +
           " is a manifest, not reports: the reports come last, business-provision fleet "
           "MANIFEST... REPORTS"},
      {"standard input twice",
       {"-", "-"},
       64,
       "standard input (\"-\") can stand for one operand only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult result = fleet(c.operands);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(outputOf(result), "");
    if (!c.error.empty()) {
      EXPECT_EQ(result.error, c.error);
    }
    EXPECT_FALSE(result.error.empty());
  }
  // Root can read a file whatever its mode, so the unreadable report can be tried only as another
  // user. It comes after the table because it puts a real report into the directory that one of
  // the cases needs without any. One unreadable report fails the whole run with 66 and no output,
  // not just its device.
  if (::geteuid() != 0) {
    report("locked", lines["new.json"]);
    ASSERT_EQ(::chmod((reports + "/locked").c_str(), 0), 0);
    const CommandResult result = fleet({dir.file("new.json"), reports});
    EXPECT_EQ(result.status, 66);
    EXPECT_EQ(outputOf(result), "");
  }
}

}  // namespace
}  // namespace business
