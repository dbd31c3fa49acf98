// Reading reports in both forms: the same verdicts from a stream and from a directory of the
// same fleet; stream lines that name no device; devices named twice or interleaved, found by
// the tally; and the tally's ranks.

#include "tools/provision/fleet/report_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "tests/provision/fleet/fleet_fixtures.h"
#include "tests/support/test_util.h"
#include "tools/provision/fleet/fleet_tally.h"
#include "tools/provision/fleet/line_reader.h"

namespace business {
namespace {

using testing::kNewestLines;
using testing::kOlderLines;
using testing::recordLineOf;
using testing::reportText;

// Indexes a reading by device. A device reported twice fails the expectation and keeps its first
// verdict, so this suits only streams in which each device has one run of lines.
std::map<std::string, DeviceVerdict> byDevice(const testing::Reading& reading) {
  std::map<std::string, DeviceVerdict> verdicts;
  for (const testing::ReadReport& read : reading.reports) {
    EXPECT_TRUE(verdicts.emplace(read.device, read.report.verdict).second) << read.device;
  }
  return verdicts;
}

// Each entry is one way a report can turn out. "differs" holds newest records in another order and
// without push; "prefix of older" holds only the first record of the older version, which must not
// pass for being behind; "cut" lacks the completion marker. The name with the byte e9 is not valid
// UTF-8 and must come through unchanged. "no line feed" gains a line feed in the stream but not in
// its file, and the verdict must not depend on it.
TEST(ReportReaderTest, TheStreamAndTheDirectoryGiveTheSameVerdicts) {
  const FleetVersions versions = testing::twoVersions();
  const std::map<std::string, std::string> fleet = {
      {"current", reportText(kNewestLines)},
      {"behind", reportText(kOlderLines)},
      {"differs", reportText({kNewestLines[1], kNewestLines[0], kNewestLines[3]})},
      {"rejected", "status=3\n"},
      {"cut", reportText({kNewestLines[0]})},
      {"junk", reportText({kNewestLines[0], "junk", kNewestLines[3]})},
      {"prefix of older", reportText({kOlderLines[0], kNewestLines[3]})},
      {"no line feed", "RECORD_INSPECTION_COMPLETE=1"},
      {"d\xe9vice", reportText(kNewestLines)},
  };
  const testing::Reading stream = testing::readStream(testing::streamOf(fleet), versions);
  const testing::Reading directory = testing::readDirectory(fleet, versions);
  EXPECT_FALSE(stream.facts.failed());
  EXPECT_FALSE(directory.facts.failed());
  const std::map<std::string, DeviceVerdict> fromStream = byDevice(stream);
  // Once the two maps agree, the checks below on the stream's verdicts hold for the directory as
  // well.
  EXPECT_EQ(fromStream, byDevice(directory));
  // Stops here when a device is missing, because at() below would throw.
  ASSERT_EQ(fromStream.size(), fleet.size());
  EXPECT_EQ(fromStream.at("current").kind, VerdictKind::Current);
  EXPECT_EQ(fromStream.at("d\xe9vice").kind, VerdictKind::Current);
  EXPECT_EQ(fromStream.at("behind").kind, VerdictKind::Behind);
  // The version is an index into twoVersions(), so 1 is old.json.
  EXPECT_EQ(fromStream.at("behind").version, 1u);
  EXPECT_EQ(fromStream.at("prefix of older").kind, VerdictKind::Differs);
  EXPECT_EQ(fromStream.at("no line feed").kind, VerdictKind::Differs);  // no record at all
  for (const char* failed : {"rejected", "cut", "junk"}) {
    EXPECT_EQ(fromStream.at(failed).kind, VerdictKind::Failed) << failed;
  }
}

// A stray line may have belonged to the device before it or to the one after it, so neither report
// can be relied on. The three strays have no tab, an empty name before the tab, and a name of 300
// bytes.
TEST(ReportReaderTest, AStreamLineThatNamesNoDeviceFailsTheDevicesOnEitherSide) {
  const FleetVersions versions = testing::twoVersions();
  const std::string a = testing::streamOf({{"a", reportText(kNewestLines)}});
  const std::string b = testing::streamOf({{"b", reportText(kNewestLines)}});
  const std::string c = testing::streamOf({{"c", reportText(kNewestLines)}});
  for (const std::string& stray :
       std::vector<std::string>{"no tab here", "\tempty device", std::string(300, 'd') + "\tx"}) {
    SCOPED_TRACE(stray);
    const testing::Reading read = testing::readStream(a + stray + "\n" + b + c, versions);
    const std::map<std::string, DeviceVerdict> verdicts = byDevice(read);
    ASSERT_EQ(verdicts.size(), 3u);
    for (const char* neighbour : {"a", "b"}) {
      EXPECT_EQ(verdicts.at(neighbour).failure, FailureKind::StreamLine) << neighbour;
      EXPECT_EQ(verdicts.at(neighbour).line, 5u);
    }
    EXPECT_EQ(verdicts.at("c").kind, VerdictKind::Current);
    EXPECT_EQ(read.facts.strayLines, 1u);
  }
  // Within one device's lines it fails that device alone.
  const std::string split =
      testing::streamOf({{"a", reportText({kNewestLines[0]})}}) + "x\n" +
      testing::streamOf({{"a", reportText({kNewestLines[1], kNewestLines[2], kNewestLines[3]})}}) +
      b;
  const std::map<std::string, DeviceVerdict> verdicts =
      byDevice(testing::readStream(split, versions));
  EXPECT_EQ(verdicts.at("a").failure, FailureKind::StreamLine);
  EXPECT_EQ(verdicts.at("b").kind, VerdictKind::Current);
}

// A run without a single report is its own outcome, whether the stream is empty, holds only stray
// lines or the directory has only a hidden file.
TEST(ReportReaderTest, NothingToReadIsNoReport) {
  const FleetVersions versions = testing::twoVersions();
  EXPECT_EQ(testing::readStream("", versions).facts.step, ReportsStep::NoReport);
  const testing::Reading stray = testing::readStream("{\"records\": []}\n", versions);
  EXPECT_EQ(stray.facts.step, ReportsStep::NoReport);
  EXPECT_EQ(stray.facts.firstStrayLine, 1u);
  // The dot at the start of the name keeps the file from being read as a device, although its text
  // would make a report elsewhere.
  EXPECT_EQ(testing::readDirectory({{".hidden", "status=3\n"}}, versions).facts.step,
            ReportsStep::NoReport);
  // An empty file is an empty report.
  const testing::Reading empty = testing::readDirectory({{"dev", ""}}, versions);
  ASSERT_EQ(empty.reports.size(), 1u);
  EXPECT_EQ(empty.reports[0].report.verdict.failure, FailureKind::Empty);
}

TEST(ReportReaderTest, AnEntryThatIsNoFileFailsItsDevice) {
  const FleetVersions versions = testing::twoVersions();
  testing::TempDir directory;
  // A folder, and a link that leads nowhere: each one device that failed, the run goes on.
  ASSERT_EQ(::mkdir(directory.file("dev").c_str(), 0700), 0);
  // The link's target does not exist in the new directory, so following it fails.
  ASSERT_EQ(::symlink("gone", directory.file("linked").c_str()), 0);
  const int fd = ::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<DeviceVerdict> verdicts;
  const ReportsFacts facts = readReportDirectory(fd, versions, [&](const DeviceReport& report) {
    verdicts.push_back(report.verdict);
    return true;
  });
  ::close(fd);
  EXPECT_FALSE(facts.failed());
  ASSERT_EQ(verdicts.size(), 2u);
  // Both entries expect the same failure, so the check does not depend on the order in which the
  // directory lists them.
  EXPECT_EQ(verdicts[0].failure, FailureKind::NotAFile);
  EXPECT_EQ(verdicts[1].failure, FailureKind::NotAFile);
}

// Runs |stream| through a tally with one rank per verdict kind, each report's line its device.
struct Tallied {
  // Indexed by verdict kind: current is first, behind second and failed last, as the expected
  // counts below show.
  VerdictCounts counts{};
  std::vector<RepeatedDevice> repeated;
  std::string listed;
};
Tallied tally(const std::string& stream) {
  const FleetVersions versions = testing::twoVersions();
  FleetTally tally;
  // Four ranks, 0 to 3, one for each value that the subtraction below can give.
  EXPECT_TRUE(tally.open(4));
  const testing::Reading read = testing::readStream(stream, versions);
  for (const testing::ReadReport& r : read.reports) {
    DeviceReport report = r.report;
    // The sink emptied this field. The name is owned by read.reports, which outlives the call to
    // add.
    report.device = r.device;
    // Turns the kinds around so that the worst comes first: failed is 3 - 3 = 0, behind 3 - 1 = 2,
    // current 3 - 0 = 3. The subtraction is unsigned, so a kind above 3 would wrap to a huge rank.
    EXPECT_TRUE(tally.add(report, true, 3 - static_cast<std::size_t>(report.verdict.kind),
                          r.device + "\n"));
  }
  Tallied result;
  // Repeated devices are handed over only after the last report was added; the list and the counts
  // are taken after that.
  EXPECT_TRUE(tally.finish([&result](const RepeatedDevice& device) {
    result.repeated.push_back(device);
    return true;
  }));
  SpoolFile out;
  SpoolFile after;
  EXPECT_TRUE(out.open());
  EXPECT_TRUE(after.open());
  // Stands in for the lines a caller would write about repeated devices; the list places it behind
  // rank 0 and ahead of the other ranks.
  EXPECT_TRUE(after.append("after\n"));
  EXPECT_TRUE(tally.writeListed(out, 0, after));
  EXPECT_TRUE(out.rewind());
  char buffer[4096];
  const ssize_t got = ::read(out.fd(), buffer, sizeof buffer);
  EXPECT_GE(got, 0);
  // A failed read returns -1, which would become an enormous length when cast; max makes it an
  // empty list instead.
  result.listed.assign(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  result.counts = tally.counts();
  return result;
}

// A tally sees each run of a device's lines as a report of its own, so it has to notice when a
// name comes back later in the stream.
TEST(ReportReaderTest, DevicesInTwoRunsAreNamedTwiceOrInterleavedAndGetNoOtherVerdict) {
  const std::string current = reportText(kNewestLines);
  const std::string older = reportText(kOlderLines);
  // Twice a whole report: named twice.
  Tallied twice = tally(testing::streamOf({{"a", current}}) + testing::streamOf({{"b", older}}) +
                        testing::streamOf({{"a", current}}));
  ASSERT_EQ(twice.repeated.size(), 1u);
  EXPECT_EQ(twice.repeated[0].device, "a");
  EXPECT_TRUE(twice.repeated[0].namedTwice);
  // Runs are first and last stream lines, counted from 1 and both included: a has 1 to 4 and 9 to
  // 12, with b's 5 to 8 between them.
  EXPECT_EQ(twice.repeated[0].runs,
            (std::vector<std::pair<std::size_t, std::size_t>>{{1, 4}, {9, 12}}));
  // Both of a's reports are current by themselves, yet a counts once, as failed, and not as two
  // current devices. The other one is b, behind.
  EXPECT_EQ(twice.counts, (VerdictCounts{0, 1, 0, 1}));
  // Ranks: failed (3 - 3 = 0) first, then the repeated device, then behind; a's runs left out.
  EXPECT_EQ(twice.listed, "after\nb\n");

  // A device's lines split by another's: interleaved.
  Tallied split = tally(testing::streamOf({{"a", reportText({kNewestLines[0], kNewestLines[1]})}}) +
                        testing::streamOf({{"b", current}}) +
                        testing::streamOf({{"a", reportText({kNewestLines[2], kNewestLines[3]})}}));
  ASSERT_EQ(split.repeated.size(), 1u);
  EXPECT_FALSE(split.repeated[0].namedTwice);
  // Here b is current, so its rank is 3 instead of 2; it is still listed after the inserted text.
  EXPECT_EQ(split.counts, (VerdictCounts{1, 0, 0, 1}));
  EXPECT_EQ(split.listed, "after\nb\n");
}

// With a limit of 100, the 5000 and 300000 byte lines each give their first 100 bytes once, marked
// as cut. The short lines after them must start at their own first byte with the mark cleared, and
// the last line counts although no line feed ends it.
TEST(ReportReaderTest, LinesLongerThanTheLimitAreCutAndTheRestSkipped) {
  const std::string text = std::string(10, 'a') + "\n" + std::string(5000, 'b') + "\nc\n" +
                           std::string(300000, 'd') + "\nlast";
  testing::TempDir directory;
  testing::writeFile(directory.file("lines"), asBytes(text));
  const int fd = ::open(directory.file("lines").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LineReader lines(fd, 100);
  std::vector<std::pair<std::string, bool>> got;
  // Only a view, so each line is copied into got before the next call.
  std::string_view line;
  bool cut = false;
  while (lines.next(&line, &cut)) got.emplace_back(std::string(line), cut);
  ::close(fd);
  // next returns false at the end of the file and on a read error alike; error() tells them apart.
  EXPECT_EQ(lines.error(), 0);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{{std::string(10, 'a'), false},
                                                            {std::string(100, 'b'), true},
                                                            {"c", false},
                                                            {std::string(100, 'd'), true},
                                                            {"last", false}}));
}

// A directory's files share one reader: what one file left (a line cut and half skipped, lines
// read ahead, a read error) never reaches the next.
TEST(ReportReaderTest, ARestartedLineReaderReadsOnlyTheNewFile) {
  testing::TempDir directory;
  testing::writeFile(directory.file("first"),
                     asBytes("x\n" + std::string(300, 'y') + "\nleft over\n"));
  testing::writeFile(directory.file("second"), asBytes("b\nc"));
  const UniqueFd first(::open(directory.file("first").c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd second(::open(directory.file("second").c_str(), O_RDONLY | O_CLOEXEC));
  // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a read
  // error on demand.
  const UniqueFd unreadable(::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(first.valid() && second.valid() && unreadable.valid());
  const auto linesOf = [](LineReader& lines) {
    std::vector<std::pair<std::string, bool>> got;
    std::string_view line;
    bool cut = false;
    while (lines.next(&line, &cut)) got.emplace_back(std::string(line), cut);
    return got;
  };
  LineReader lines(first.get(), 100);
  std::string_view line;
  bool cut = false;
  // Takes "x"; the next call takes 100 of the 300 y bytes and leaves 200 to skip.
  ASSERT_TRUE(lines.next(&line, &cut));
  ASSERT_TRUE(lines.next(&line, &cut));
  ASSERT_TRUE(cut);  // the rest of the y line is still to be skipped, "left over" read ahead
  lines.restart(second.get());
  EXPECT_EQ(linesOf(lines),
            (std::vector<std::pair<std::string, bool>>{{"b", false}, {"c", false}}));

  lines.restart(unreadable.get());
  EXPECT_TRUE(linesOf(lines).empty());
  EXPECT_EQ(lines.error(), EISDIR);
  // The second file was read to its end above, so its offset goes back to the start for another
  // pass.
  ASSERT_EQ(::lseek(second.get(), 0, SEEK_SET), 0);
  lines.restart(second.get());
  EXPECT_EQ(linesOf(lines),
            (std::vector<std::pair<std::string, bool>>{{"b", false}, {"c", false}}));
  // The EISDIR of the directory must be gone after the restart, or a good file would be blamed for
  // the one before it.
  EXPECT_EQ(lines.error(), 0);
}

}  // namespace
}  // namespace business
