/*
 * Turns record lines into report text and feeds it to the report reader in either form. The same
 * text also builds the two versions, newest at index 0, that reports are compared with. Streams go
 * through an in-memory file, directories through a temporary one, and both readings end in one
 * collecting sink, so a test can compare them directly. Failed expectations here mark the calling
 * test as failed but do not stop it.
 */
#include "tests/provision/fleet/fleet_fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/unique_fd.h"
#include "tests/support/test_util.h"

namespace business::testing {

std::string recordLineOf(const std::string& identifier, unsigned generation, bool apk, char digit) {
  return "RECORD=" + identifier + ":" + std::to_string(generation) + (apk ? ":1:" : ":0:") +
         std::string(64, digit);
}

const std::vector<std::string> kNewestLines = {
    recordLineOf("svc", 2, false, 'a'), recordLineOf("web", 1, false, 'b'),
    recordLineOf("push", 1, true, 'c'), "RECORD_INSPECTION_COMPLETE=1"};
const std::vector<std::string> kOlderLines = {
    recordLineOf("svc", 1, false, 'd'), recordLineOf("gone", 2, false, 'e'),
    recordLineOf("web", 1, false, 'b'), "RECORD_INSPECTION_COMPLETE=1"};

std::string reportText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

FleetVersions twoVersions() {
  FleetVersions versions(2);
  EXPECT_TRUE(fleetVersion("new.json", reportText(kNewestLines), versions[0]));
  EXPECT_TRUE(fleetVersion("old.json", reportText(kOlderLines), versions[1]));
  return versions;
}

namespace {

DeviceReportSink collector(Reading& reading) {
  return [&reading](const DeviceReport& report) {
    reading.reports.push_back({std::string(report.device), report});
    // Only the copied string is kept as the name; a caller that passes the report on sets its
    // device again, as the tally test does.
    reading.reports.back().report.device = {};
    return true;
  };
}

}  // namespace

Reading readStream(const std::string& stream, const FleetVersions& versions) {
  UniqueFd fd(::memfd_create("stream", MFD_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  EXPECT_TRUE(writeFully(fd.get(), asBytes(stream)));
  // Writing left the offset at the end of the file, where a read finds nothing.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  Reading reading;
  reading.facts = readReportStream(fd.get(), versions, collector(reading));
  return reading;
}

Reading readDirectory(const std::map<std::string, std::string>& reports,
                      const FleetVersions& versions) {
  TempDir directory;
  for (const auto& [device, text] : reports) writeFile(directory.file(device), asBytes(text));
  Reading reading;
  const int fd = ::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  reading.facts = readReportDirectory(fd, versions, collector(reading));
  return reading;
}

std::string streamOf(const std::map<std::string, std::string>& reports) {
  std::string stream;
  for (const auto& [device, text] : reports) {
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // Without a last line feed, end is npos and substr stops at the text's end: "a\nb" gives
      // "a", then "b", and both get a line feed.
      stream += device + "\t" + text.substr(start, end - start) + "\n";
      // npos + 1 would wrap to 0 and start the text over without end.
      start = end == std::string::npos ? text.size() : end + 1;
    }
  }
  return stream;
}

}  // namespace business::testing
