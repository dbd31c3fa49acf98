/*
 * Reads device reports from a stream or a directory and hands each to the sink once its verdict is
 * known. Both ways feed lines to a DeviceReportReader, started anew for each run, and record in
 * ReportsFacts where the reading stopped, if it did. In the stream a run stays open until a line
 * of another device or the end of the input closes it; in a directory each file is a run of its
 * own. The device name in a report is a view that holds only during the sink's call, so a sink
 * must copy what it keeps.
 */
#include "tools/provision/fleet/report_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/unique_fd.h"
#include "tools/provision/fleet/device_report.h"
#include "tools/provision/fleet/line_reader.h"

namespace business {
namespace {

// A stream line: the device's name, a tab and the report's line.
inline constexpr std::size_t kMaxStreamLine = kMaxDeviceName + 1 + kMaxReportLineLength;

// The run of lines of one device that the stream is in.
struct StreamRun {
  // A copy, since the name found in a line points into the line reader's buffer, which later reads
  // overwrite.
  std::string device;
  std::size_t firstLine = 0;
  std::size_t lastLine = 0;
  std::size_t strayLine = 0;  // a line next to it that names no device
};

// Cuts the stream into runs: call line for each line in order, then end. It holds the sink by
// reference, so the sink must outlive it.
class StreamReading {
 public:
  StreamReading(const FleetVersions& versions, const DeviceReportSink& sink)
      : reader_(versions), sink_(sink) {}

  bool line(std::string_view line, bool cut, std::size_t number);
  bool end();
  ReportsFacts facts;

 private:
  bool emit();

  DeviceReportReader reader_;
  const DeviceReportSink& sink_;
  StreamRun run_;
  bool inRun_ = false;
  std::size_t strayBefore_ = 0;  // a stray line since the last line of a device
};

bool StreamReading::emit() {
  DeviceReport report;
  report.device = run_.device;
  report.verdict = reader_.verdict();
  // A stray line overrides the verdict that the run's own lines gave. Stream lines are numbered
  // from 1, so 0 can mean that there is none.
  if (run_.strayLine != 0) {
    report.verdict = {};
    report.verdict.kind = VerdictKind::Failed;
    report.verdict.failure = FailureKind::StreamLine;
    report.verdict.line = run_.strayLine;
  }
  report.run = facts.devices++;
  report.firstLine = run_.firstLine;
  report.lastLine = run_.lastLine;
  report.whole = reader_.whole();
  if (!sink_(report)) {
    facts.step = ReportsStep::Stopped;
    return false;
  }
  return true;
}

bool StreamReading::line(std::string_view line, bool cut, std::size_t number) {
  const void* tab = std::memchr(line.data(), '\t', line.size());
  // No tab and a tab in first place both give 0, so one test below covers both. For ab, a tab and
  // x, the name has length 2 and the report's line starts at 3.
  const std::size_t nameLength =
      tab == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(tab) - line.data());
  if (nameLength == 0 || nameLength > kMaxDeviceName) {
    if (facts.strayLines++ == 0) facts.firstStrayLine = number;
    if (inRun_ && run_.strayLine == 0) run_.strayLine = number;
    if (strayBefore_ == 0) strayBefore_ = number;
    return true;
  }
  const std::string_view device = line.substr(0, nameLength);
  if (!inRun_ || device != run_.device) {
    if (inRun_ && !emit()) return false;
    inRun_ = true;
    run_.device.assign(device);
    run_.firstLine = number;
    run_.strayLine = strayBefore_;
    // Must come after emit, which still asks reader_ for the verdict of the run just closed.
    reader_.start();
  }
  // Cleared at each device line, so that a stray line is not charged to later runs as well.
  strayBefore_ = 0;
  run_.lastLine = number;
  reader_.addLine(line.substr(nameLength + 1), cut);
  return true;
}

bool StreamReading::end() {
  // No further line will close the last run, so it is closed here.
  if (inRun_ && !emit()) return false;
  if (facts.devices == 0) facts.step = ReportsStep::NoReport;
  return true;
}

// The report of one file of the directory.
bool readReportFile(int directory, const char* name, DeviceReportReader& reader, LineReader& lines,
                    ReportsFacts& facts, const DeviceReportSink& sink) {
  // A device whose report is bad still ends in true; false means that the whole reading stops, and
  // |facts| says why.
  DeviceReport report;
  report.device = name;
  report.run = facts.devices++;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. What was opened is looked at only afterwards.
  UniqueFd fd(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!fd.valid()) {
    // Saved before fstatat can overwrite it.
    const int error = errno;
    // A link that leads nowhere is one device's report that is no file, as a folder or a FIFO
    // among the reports is; any other entry that cannot be opened stops the run.
    if (error != ENOENT || ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(status.st_mode)) {
      facts.step = ReportsStep::OpenEntry;
      facts.error = error;
      facts.entry = name;
      return false;
    }
  } else if (::fstat(fd.get(), &status) != 0) {
    facts.step = ReportsStep::ReadEntry;
    facts.error = errno;
    facts.entry = name;
    return false;
  }
  // For a link that leads nowhere, |status| describes the link itself, so it is handled here and
  // the invalid |fd| is not read.
  if (!S_ISREG(status.st_mode)) {
    report.verdict.kind = VerdictKind::Failed;
    report.verdict.failure = FailureKind::NotAFile;
  } else {
    reader.start();
    lines.restart(fd.get());
    std::string_view line;
    bool cut = false;
    while (lines.next(&line, &cut)) reader.addLine(line, cut);
    if (lines.error() != 0) {
      facts.step = ReportsStep::ReadEntry;
      facts.error = lines.error();
      facts.entry = name;
      return false;
    }
    report.verdict = reader.verdict();
    report.firstLine = reader.lineCount() == 0 ? 0 : 1;
    report.lastLine = reader.lineCount();
    report.whole = reader.whole();
  }
  if (!sink(report)) {
    facts.step = ReportsStep::Stopped;
    return false;
  }
  return true;
}

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

ReportsFacts readReportStream(int fd, const FleetVersions& versions, const DeviceReportSink& sink) {
  StreamReading reading(versions, sink);
  LineReader lines(fd, kMaxStreamLine);
  std::string_view line;
  bool cut = false;
  std::size_t number = 0;
  while (lines.next(&line, &cut)) {
    // Stray and cut lines are numbered too, so |number| is the line's place in the stream.
    if (!reading.line(line, cut, ++number)) return reading.facts;
  }
  // After a read error the open run gets no report, as its remaining lines are unknown.
  if (lines.error() != 0) {
    reading.facts.step = ReportsStep::Read;
    reading.facts.error = lines.error();
    return reading.facts;
  }
  // The result can be dropped, because emit has already put Stopped into the facts.
  reading.end();
  return reading.facts;
}

ReportsFacts readReportDirectory(int directory, const FleetVersions& versions,
                                 const DeviceReportSink& sink) {
  ReportsFacts facts;
  const std::unique_ptr<DIR, DirectoryCloser> listing(::fdopendir(directory));
  if (!listing) {
    facts.step = ReportsStep::ReadDirectory;
    // errno is taken before close can change it. A failed fdopendir has not taken the descriptor,
    // so it is closed by hand; otherwise |listing| closes it.
    facts.error = errno;
    ::close(directory);
    return facts;
  }
  DeviceReportReader reader(versions);
  // Made without a descriptor: readReportFile sets one with restart before the first read.
  LineReader lines(-1, kMaxReportLineLength);
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call lets the test after the loop tell the two apart.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    if (!readReportFile(::dirfd(listing.get()), entry->d_name, reader, lines, facts, sink)) {
      return facts;
    }
  }
  if (errno != 0) {
    facts.step = ReportsStep::ReadDirectory;
    facts.error = errno;
    return facts;
  }
  if (facts.devices == 0) facts.step = ReportsStep::NoReport;
  return facts;
}

}  // namespace business
