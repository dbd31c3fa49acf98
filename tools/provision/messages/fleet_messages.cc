// The fleet view's words for a person: the summary, a line with its fix for each device that is
// not current, and the refusals of reports that cannot be read.

#include "tools/provision/messages/fleet_messages.h"

#include <sysexits.h>

#include <string_view>

#include "words/shown_path.h"

namespace business {
namespace {

std::string shownReports(const ReportsPlace& place) {
  return place.operand == "-" ? "standard input" : shownPath(place.operand);
}

// Where line |line| of a device's report is: its file in a directory, or the stream.
std::string lineAt(const ReportsPlace& place, const DeviceReport& report, std::size_t line) {
  if (place.directory) {
    return shownPath(reportFile(place, report.device)) + " line " + std::to_string(line);
  }
  return shownReports(place) + " line " + std::to_string(report.firstLine + line - 1);
}

std::string kindName(bool apkService) { return apkService ? "an APK service" : "a native record"; }

std::string differenceWords(const Difference& d, const FleetVersions& versions) {
  const std::string& newest = versions.front().name;
  const std::string record = "record " + d.identifier;
  switch (d.kind) {
    case DifferenceKind::Missing:
      return record + " is missing";
    case DifferenceKind::Unknown:
      return record + " is in no manifest";
    case DifferenceKind::Retired:
      return record + " is no longer in " + newest + " (" + versions[d.version].name + " has it)";
    case DifferenceKind::OlderGeneration:
      return record + " is at generation " + std::to_string(d.generation) + ", older than " +
             std::to_string(d.expectedGeneration) +
             (d.version != 0 ? ", as in " + versions[d.version].name : "");
    case DifferenceKind::NewerGeneration:
      return record + " is at generation " + std::to_string(d.generation) + ", newer than " +
             std::to_string(d.expectedGeneration);
    case DifferenceKind::OtherFields:
      return record + " at generation " + std::to_string(d.generation) + " has other fields than " +
             newest + "'s";
    case DifferenceKind::OtherKind:
      return record + " is " + kindName(d.apkService) + ", not " + kindName(!d.apkService);
    case DifferenceKind::Order:
      return "its records are in other slots";
  }
  return record;
}

std::string statusWords(int status) {
  switch (status) {
    case 1:
      return "the inspector could not write its report (status 1)";
    case 2:
      return "the inspector found no usable business key (status 2)";
    case 3:
      return "the inspector rejected the record file (status 3)";
    default:
      return "the inspector ended with status " + std::to_string(status) +
             ", which it never gives: it did not run to its end";
  }
}

// Why a device failed, and its fix.
std::string failureWords(const DeviceReport& r, const FleetVersions& versions,
                         const ReportsPlace& place) {
  const DeviceVerdict& v = r.verdict;
  const std::string at = v.failure == FailureKind::StreamLine
                             ? shownReports(place) + " line " + std::to_string(v.line)
                             : lineAt(place, r, v.line);
  const std::string reinstall = "; fix: install the pair sealed from " + versions.front().name;
  switch (v.failure) {
    case FailureKind::Status:
      return statusWords(v.status) + " (" + at + ")" +
             (v.status == 2 || v.status == 3 ? reinstall
                                             : "; fix: run the inspector again and collect all "
                                               "of its output");
    case FailureKind::Malformed:
      return at + " is " + malformedWords(r, place) +
             "; fix: collect the inspector's output unchanged, then compare again";
    case FailureKind::Empty:
      return "its report is empty; fix: collect the report again";
    case FailureKind::CutShort:
      return "its report was cut short: no completion marker after " + at +
             "; fix: collect the report again";
    case FailureKind::StreamLine:
      return at +
             ", next to its lines, names no device (DEVICE<TAB>LINE); fix: export the "
             "stream again";
    case FailureKind::NotAFile:
      return shownPath(reportFile(place, r.device)) +
             " is not a regular file; fix: put the device's report there as a file";
    default:
      return "failed";
  }
}

std::string runsWords(const RepeatedDevice& device) {
  std::string words;
  for (std::size_t i = 0; i < device.runs.size(); ++i) {
    const auto [first, last] = device.runs[i];
    words.append(i == 0 ? "" : i + 1 == device.runs.size() ? " and " : ", ");
    words.append(std::to_string(first));
    if (last != first) words.append("-").append(std::to_string(last));
  }
  return words;
}

}  // namespace

std::string reportFile(const ReportsPlace& place, std::string_view entry) {
  std::string file = place.operand;
  if (!file.ends_with('/')) file += '/';
  file += entry;
  return file;
}

std::string malformedWords(const DeviceReport& r, const ReportsPlace& place) {
  const DeviceVerdict& v = r.verdict;
  switch (v.misplaced) {
    case MisplacedLine::AfterMarker:
      return "a line after the completion marker";
    case MisplacedLine::AfterStatus:
      return "a line after the status line";
    case MisplacedLine::RepeatedRecord:
      return "the record of line " +
             std::to_string(place.directory ? v.otherLine : r.firstLine + v.otherLine - 1) +
             " again";
    case MisplacedLine::TooManyRecords:
      return "a record beyond the 128 a store holds";
    case MisplacedLine::None:
      break;
  }
  switch (v.fault) {
    case LineFault::CarriageReturn:
      return "an inspector line ended by a carriage return";
    case LineFault::TooLong:
      return "longer than any inspector line";
    case LineFault::BadStatus:
      return "a status line without a status from 0 to 255";
    default:
      return "not an inspector line";
  }
}

std::size_t fleetRanks(const FleetVersions& versions) { return 2 + versions.size() - 1; }

std::size_t fleetRank(const DeviceVerdict& verdict, const FleetVersions& versions) {
  switch (verdict.kind) {
    case VerdictKind::Differs:
      return 0;
    case VerdictKind::Failed:
      return kFailedRank;
    default:
      return 2 + (versions.size() - 1 - verdict.version);
  }
}

std::string fleetSummary(const VerdictCounts& c, const FleetVersions& versions) {
  std::size_t all = 0;
  for (const std::size_t count : c) all += count;
  return std::to_string(all) + (all == 1 ? " device" : " devices") + " against " +
         versions.front().name + ": " + std::to_string(c[0]) + " current, " + std::to_string(c[1]) +
         " behind, " + std::to_string(c[2]) + (c[2] == 1 ? " differs, " : " differ, ") +
         std::to_string(c[3]) + " failed\n";
}

std::string fleetNotCurrent(std::size_t notCurrent, std::size_t devices) {
  return std::to_string(notCurrent) + " of " + std::to_string(devices) + " devices " +
         (notCurrent == 1 ? "is" : "are") + " not current";
}

std::string fleetDeviceLine(const DeviceReport& r, const FleetVersions& versions,
                            const ReportsPlace& place) {
  const std::string device = shownPath(r.device);
  const std::string& newest = versions.front().name;
  const DeviceVerdict& v = r.verdict;
  switch (v.kind) {
    case VerdictKind::Current:
      return device + ": current\n";
    case VerdictKind::Behind:
      return device + ": behind: runs " + versions[v.version].name + ", " +
             std::to_string(v.version) + (v.version == 1 ? " version" : " versions") + " behind " +
             newest + "; fix: install the pair sealed from " + newest + "\n";
    case VerdictKind::Differs: {
      std::string differences;
      for (const Difference& d : v.differences) {
        differences += (differences.empty() ? "" : "; ") + differenceWords(d, versions);
      }
      return device + ": differs from " + newest + ": " + differences +
             "; fix: find out what installed these records, then install the pair sealed "
             "from " +
             newest + "\n";
    }
    case VerdictKind::Failed:
      return device + ": failed: " + failureWords(r, versions, place) + "\n";
  }
  return device + "\n";
}

std::string repeatedDeviceLine(const RepeatedDevice& d, const ReportsPlace& place) {
  const std::string device = shownPath(d.device);
  if (d.namedTwice) {
    return device + ": failed: named twice in " + shownReports(place) + ", lines " + runsWords(d) +
           "; no verdict; fix: collect one report per device\n";
  }
  return device + ": failed: its lines in " + shownReports(place) +
         " are interleaved with another device's, lines " + runsWords(d) +
         "; no verdict; fix: export each device's lines together, in order\n";
}

OperatorError reportsError(const ReportsPlace& place, const ReportsFacts& facts) {
  const std::string reports = shownReports(place);
  const std::string entry = shownPath(reportFile(place, facts.entry));
  const std::string system = systemErrorText(facts.error, LastComponent::Followed);
  switch (facts.step) {
    case ReportsStep::Read:
      return {EX_IOERR, reports + ": cannot be read: " + system};
    case ReportsStep::ReadDirectory:
      return {EX_IOERR, reports + ": cannot be listed: " + system};
    case ReportsStep::OpenEntry:
      return {EX_NOINPUT, entry + ": cannot be opened: " + system +
                              "; fix: make every report readable, then compare again"};
    case ReportsStep::ReadEntry:
      return {EX_IOERR, entry + ": cannot be read: " + system};
    case ReportsStep::NoReport:
      if (facts.strayLines > 0) {
        return {EX_DATAERR, reports + " line " + std::to_string(facts.firstStrayLine) +
                                ": no line names a device: REPORTS is a directory of "
                                "reports or a stream of DEVICE<TAB>LINE lines"};
      }
      return {EX_DATAERR, reports +
                              " holds no device's report; fix: collect the reports, "
                              "then compare again"};
    default:
      return {EX_SOFTWARE, reports + ": reading stopped"};
  }
}

OperatorError reportsAreManifestError(const ReportsPlace& place) {
  return {EX_USAGE, shownReports(place) +
                        " is a manifest, not reports: the reports come last, "
                        "business-provision fleet MANIFEST... REPORTS"};
}

OperatorError spoolError(int error) {
  return {EX_CANTCREAT, shownPath(spoolDirectory()) +
                            ": a temporary file for the device lines cannot be written there: " +
                            systemErrorText(error) +
                            "; fix: set TMPDIR to a directory where files can be written"};
}

std::string fleetProgress(std::size_t devices) {
  return "read " + std::to_string(devices) + (devices == 1 ? " device" : " devices");
}

}  // namespace business
