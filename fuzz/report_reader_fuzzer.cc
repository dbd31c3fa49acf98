// The fleet view's report reader on reports that devices an attacker may hold sent back: the
// input is a stream of "DEVICE<TAB>LINE" lines, read against two versions of a fleet's lines
// (the newest, and an older one whose generations differ). The stream is read as it is; then,
// when every device's lines come in one run under a name that can be a report file's, the same
// reports are written both as a normalised stream and as a directory of one file per device.
// The property: both forms give each device the same verdict, one report per device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "fuzz/fuzz_support.h"
#include "inspect/inspection.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"
#include "tools/provision/fleet/fleet_versions.h"
#include "tools/provision/fleet/report_reader.h"

using namespace business;

namespace {

FleetVersions makeVersions() {
  std::vector<BusinessRecord> records = {testing::sampleNativeRecord(),
                                         testing::sampleApkServiceRecord()};
  FleetVersions versions(2);
  if (!fleetVersion("new.json", inspectionReport(records), &versions[0])) std::abort();
  for (BusinessRecord& record : records) record.generation += 1;
  if (!fleetVersion("old.json", inspectionReport(records), &versions[1])) std::abort();
  return versions;
}

using Verdicts = std::map<std::string, std::vector<DeviceVerdict>>;

// The reader's verdicts by device; the reader must not fail.
ReportsFacts collect(bool directoryForm, int fd, const FleetVersions& versions, Verdicts* out) {
  const DeviceReportSink sink = [out](const DeviceReport& report) {
    (*out)[std::string(report.device)].push_back(report.verdict);
    return true;
  };
  return directoryForm ? readReportDirectory(fd, versions, sink)
                       : readReportStream(fd, versions, sink);
}

bool fileNameFor(std::string_view device) {
  return !device.empty() && device.size() <= kMaxDeviceName && device != "." && device != ".." &&
         !device.starts_with('.') && device.find('/') == std::string_view::npos &&
         device.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const FleetVersions kVersions = makeVersions();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const testing::TempDir scratch;

  testing::writeFile(scratch.file(".stream"), asBytes(text));
  {
    const UniqueFd stream(::open(scratch.file(".stream").c_str(), O_RDONLY | O_CLOEXEC));
    Verdicts ignored;
    const ReportsFacts facts = collect(false, stream.get(), kVersions, &ignored);
    fuzzing::require(facts.step == ReportsStep::None || facts.step == ReportsStep::NoReport,
                     "a stream on disk reads to its end");
  }

  // The devices' runs, when the stream is one the directory form can hold.
  std::vector<std::pair<std::string, std::vector<std::string>>> runs;
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return 0;
    const std::string device(line.substr(0, tab));
    if (!fileNameFor(device)) return 0;
    if (runs.empty() || runs.back().first != device) {
      if (!seen.insert(device).second) return 0;
      runs.emplace_back(device, std::vector<std::string>{});
    }
    runs.back().second.emplace_back(line.substr(tab + 1));
  }
  if (runs.empty()) return 0;

  std::string stream;
  const std::string reports = scratch.file("reports");
  if (::mkdir(reports.c_str(), 0700) != 0) std::abort();
  for (const auto& [device, lines] : runs) {
    std::string file;
    for (const std::string& line : lines) {
      (stream += device) += '\t';
      (stream += line) += '\n';
      (file += line) += '\n';
    }
    testing::writeFile(reports + "/" + device, asBytes(file));
  }
  testing::writeFile(scratch.file(".normalised"), asBytes(stream));
  Verdicts fromStream;
  Verdicts fromDirectory;
  {
    const UniqueFd fd(::open(scratch.file(".normalised").c_str(), O_RDONLY | O_CLOEXEC));
    fuzzing::require(!collect(false, fd.get(), kVersions, &fromStream).failed(),
                     "the normalised stream reads");
  }
  const int directory = ::open(reports.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fuzzing::require(directory >= 0, "the report directory opens");
  fuzzing::require(!collect(true, directory, kVersions, &fromDirectory).failed(),
                   "the report directory reads");
  fuzzing::require(fromStream.size() == runs.size(), "one report per device in the stream");
  fuzzing::require(fromStream == fromDirectory, "both forms give the same verdicts");
  return 0;
}
