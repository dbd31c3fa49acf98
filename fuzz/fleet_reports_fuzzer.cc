// The fleet view's report reader on a stream of reports sent back by devices, any of which an
// attacker may hold. The input is the stream itself, DEVICE<TAB>LINE lines, read against two
// versions made once. The properties:
//   - the stream gives one report per run of a device's lines, with the run's first and last
//     line; a run next to a line that names no device fails for it, naming the first such line
//     between the runs before and after it, and no other run does;
//   - a run is current, or behind by N, exactly when its lines are the output of the newest or
//     the Nth version, maybe followed by "status=0";
//   - the same lines as a directory of one file per device give the same verdicts, device by
//     device. Only devices whose names can be file names that the reader reads (no '/', no NUL,
//     no leading dot) and whose lines are in one run are written, at most kMaxFiles of them,
//     and the verdicts that only the stream can give are not compared.
// Each read of the stream and of the files takes at most a number of bytes that the input's
// size picks, so that lines cross the reads as they do from a pipe, and for some sizes the
// second read of each form is interrupted by a signal (EINTR), which must change nothing.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/unique_fd.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/report_inputs.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_util.h"
#include "tools/provision/fleet/report_reader.h"

using namespace business;
using fuzzing::require;

namespace {

// Enough devices for every verdict at once, few enough that writing them stays cheap.
constexpr std::size_t kMaxFiles = 48;

// A run of one device's lines in the stream, as the input's bytes give it.
struct Run {
  std::string_view device;
  std::size_t firstLine = 0;
  std::size_t lastLine = 0;
  std::vector<std::string_view> lines;  // without the device's name and tab
};

struct StreamShape {
  std::vector<Run> runs;
  std::vector<std::size_t> strayLines;  // the lines that name no device
};

StreamShape shapeOf(std::string_view stream) {
  StreamShape shape;
  std::size_t number = 0;
  while (!stream.empty()) {
    const std::size_t end = std::min(stream.find('\n'), stream.size());
    const std::string_view line = stream.substr(0, end);
    stream.remove_prefix(std::min(end + 1, stream.size()));
    ++number;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0 || tab > kMaxDeviceName) {
      shape.strayLines.push_back(number);
      continue;
    }
    const std::string_view device = line.substr(0, tab);
    if (shape.runs.empty() || shape.runs.back().device != device) {
      shape.runs.push_back({device, number, number, {}});
    }
    shape.runs.back().lastLine = number;
    shape.runs.back().lines.push_back(line.substr(tab + 1));
  }
  return shape;
}

// The first line naming no device between the runs before and after run |index|; 0 for none.
std::size_t strayLineNextTo(const StreamShape& shape, std::size_t index) {
  const std::size_t after = index == 0 ? 0 : shape.runs[index - 1].lastLine;
  const std::size_t before =
      index + 1 == shape.runs.size() ? SIZE_MAX : shape.runs[index + 1].firstLine;
  const auto found = std::upper_bound(shape.strayLines.begin(), shape.strayLines.end(), after);
  return found != shape.strayLines.end() && *found < before ? *found : 0;
}

// The first version whose output |lines| are, "status=0" after it allowed; versions.size()
// when there is none.
std::size_t exactVersion(const std::vector<std::string_view>& lines) {
  static const std::vector<std::vector<std::string>> outputs = [] {
    std::vector<std::vector<std::string>> all;
    for (std::size_t v = 0; v < fuzzing::reportVersions().size(); ++v) {
      all.push_back(fuzzing::versionOutput(v));
    }
    return all;
  }();
  for (std::size_t v = 0; v < outputs.size(); ++v) {
    const std::vector<std::string>& output = outputs[v];
    const bool withStatus = lines.size() == output.size() + 1 && lines.back() == "status=0";
    if ((lines.size() == output.size() || withStatus) &&
        std::equal(output.begin(), output.end(), lines.begin())) {
      return v;
    }
  }
  return outputs.size();
}

struct ReadReport {
  std::string device;
  DeviceReport report;
};

// How the reads go: at most |transfer| bytes each, and the second one interrupted.
struct ReadPlan {
  std::size_t transfer = SIZE_MAX;
  bool interrupted = false;
};

void arm(testing::FaultPlan& plan, const ReadPlan& reads) {
  plan.limitTransfers(reads.transfer);
  if (reads.interrupted) plan.fail({testing::Call::Read, 2, -1, EINTR});
}

std::vector<ReadReport> readStream(std::string_view stream, const ReadPlan& reads,
                                   ReportsFacts* facts) {
  // One file in memory for every input's stream, emptied before each.
  static const UniqueFd fd(::memfd_create("stream", MFD_CLOEXEC));
  require(fd.valid() && ::ftruncate(fd.get(), 0) == 0 && ::lseek(fd.get(), 0, SEEK_SET) == 0 &&
              writeFully(fd.get(), asBytes(stream)) && ::lseek(fd.get(), 0, SEEK_SET) == 0,
          "the stream is written to memory");
  std::vector<ReadReport> reports;
  testing::FaultPlan plan;
  arm(plan, reads);
  *facts = readReportStream(fd.get(), fuzzing::reportVersions(), [&](const DeviceReport& report) {
    reports.push_back({std::string(report.device), report});
    reports.back().report.device = {};
    return true;
  });
  return reports;
}

// A directory for one input, removed after it. It is made in memory unless TMPDIR names a
// place: making and removing files on a disk's file system would take most of each run.
class Scratch {
 public:
  Scratch() {
    const char* chosen = std::getenv("TMPDIR");
    for (const std::string& base :
         {chosen != nullptr && *chosen != '\0' ? std::string(chosen) : "/dev/shm",
          testing::scratchDirectoryBase()}) {
      path_ = base + "/business-fleet-XXXXXX";
      if (::mkdtemp(path_.data()) != nullptr) return;
    }
    require(false, "a scratch directory can be made");
  }
  ~Scratch() { testing::removeTree(path_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool isFileName(std::string_view device) {
  return device[0] != '.' && device.find_first_of(std::string_view("/\0", 2)) == device.npos;
}

// The runs written as a directory of one file per device, read back; the verdicts by device.
void checkDirectory(const StreamShape& shape, const std::vector<ReadReport>& streamed,
                    const ReadPlan& reads) {
  std::map<std::string_view, std::size_t> runsOf;
  for (const Run& run : shape.runs) ++runsOf[run.device];
  std::map<std::string, std::size_t> written;  // the run of each device written
  for (std::size_t i = 0; i < shape.runs.size() && written.size() < kMaxFiles; ++i) {
    if (runsOf[shape.runs[i].device] == 1 && isFileName(shape.runs[i].device)) {
      written.emplace(shape.runs[i].device, i);
    }
  }
  if (written.empty()) return;
  const Scratch directory;
  for (const auto& [device, index] : written) {
    std::string text;
    for (const std::string_view line : shape.runs[index].lines) text.append(line) += '\n';
    testing::writeFile(directory.file(device), asBytes(text));
  }
  std::map<std::string, DeviceReport> read;
  bool unique = true;
  ReportsFacts facts;
  {
    testing::FaultPlan plan;
    arm(plan, reads);
    facts =
        readReportDirectory(::open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                            fuzzing::reportVersions(), [&](const DeviceReport& report) {
                              unique &= read.emplace(report.device, report).second;
                              return true;
                            });
  }
  require(!facts.failed() && facts.devices == written.size() && unique,
          "the directory gives one report per file");
  for (const auto& [device, index] : written) {
    const auto found = read.find(device);
    require(found != read.end(), "every file of the directory is read");
    const DeviceReport& fromFile = found->second;
    const DeviceReport& fromStream = streamed[index].report;
    require(fromFile.verdict.failure != FailureKind::NotAFile &&
                fromFile.lastLine == shape.runs[index].lines.size(),
            "a written report is a file of the run's lines");
    if (fromStream.verdict.failure == FailureKind::StreamLine) continue;
    require(fromFile.verdict == fromStream.verdict && fromFile.whole == fromStream.whole,
            "the directory gives the stream's verdict");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  // From one byte a read to a few lines' worth (at 0: everything at once), and at most about 16
  // reads of the stream: the fault injection's bookkeeping grows with the square of its calls.
  ReadPlan reads;
  if (size % 1031 != 0) reads.transfer = std::max(1 + size % 1031, size / 16);
  reads.interrupted = size % 3 == 1;
  const StreamShape shape = shapeOf(stream);

  ReportsFacts facts;
  const std::vector<ReadReport> reports = readStream(stream, reads, &facts);
  require(reports.size() == shape.runs.size() && facts.devices == shape.runs.size(),
          "one report per run of a device's lines");
  require(facts.strayLines == shape.strayLines.size() &&
              facts.firstStrayLine == (shape.strayLines.empty() ? 0 : shape.strayLines.front()),
          "the lines that name no device are counted");
  require(facts.failed() == shape.runs.empty() &&
              (shape.runs.empty() ? facts.step == ReportsStep::NoReport : true),
          "a stream with no device's line holds no report");

  for (std::size_t i = 0; i < shape.runs.size(); ++i) {
    const Run& run = shape.runs[i];
    const DeviceReport& report = reports[i].report;
    require(reports[i].device == run.device && report.run == i &&
                report.firstLine == run.firstLine && report.lastLine == run.lastLine,
            "a report is its run of lines");
    const DeviceVerdict& verdict = report.verdict;
    if (const std::size_t stray = strayLineNextTo(shape, i); stray != 0) {
      require(verdict.kind == VerdictKind::Failed && verdict.failure == FailureKind::StreamLine &&
                  verdict.line == stray,
              "a run next to a line that names no device fails for it");
      continue;
    }
    require(verdict.failure != FailureKind::StreamLine,
            "only a run next to a line that names no device fails for one");
    const std::size_t version = exactVersion(run.lines);
    const bool exact = version < fuzzing::reportVersions().size();
    require(verdict.kind == VerdictKind::Current ? exact && version == 0 : true,
            "current is exactly the newest version's lines");
    require(verdict.kind == VerdictKind::Behind ? exact && version == verdict.version : true,
            "behind is exactly an older version's lines");
    require(
        exact ? verdict.kind == (version == 0 ? VerdictKind::Current : VerdictKind::Behind) : true,
        "a version's lines are current or behind");
  }
  checkDirectory(shape, reports, reads);
  return 0;
}
