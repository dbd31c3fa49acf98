// fleet: which devices run the records of the newest manifest, from the reports they sent back.

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/bytes.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "inspect/inspection.h"
#include "tools/provision/commands/command_rows.h"
#include "tools/provision/fleet/fleet_tally.h"
#include "tools/provision/fleet/report_reader.h"
#include "tools/provision/manifest/manifest_input.h"
#include "tools/provision/messages/fleet_json.h"
#include "tools/provision/messages/fleet_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "tools/provision/store/key_holder.h"
#include "tools/provision/store/prepared_store.h"
#include "words/shown_path.h"

namespace business {
namespace {

double secondsNow() {
  // The monotonic clock does not jump when the system time is set; only differences between two
  // readings are used.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The progress line of a run that takes more than a second, on a terminal only: it is written
// over itself while the run goes on, and wiped before the result is written.
class Progress {
 public:
  Progress() : shown_(::isatty(STDERR_FILENO) == 1), start_(secondsNow()) {}
  // Runs at each return of fleet once the object exists, refusals included, so an error line does
  // not land on a half-overwritten progress line.
  ~Progress() {
    if (written_) writeFully(STDERR_FILENO, asBytes(std::string_view("\r\033[K")));
  }
  void devices(std::size_t count) {
    // The clock is read at every 1024th device only, so a smaller fleet never shows progress.
    if (!shown_ || count % 1024 != 0) return;
    const double now = secondsNow();
    // With a start at 10.0, a call at 10.9 draws nothing, one at 11.1 draws, one at 11.2 is too
    // soon after it and one at 11.4 draws again.
    if (now - start_ < 1.0 || now - last_ < 0.2) return;
    last_ = now;
    written_ = true;
    // The trailing erase sequence clears what a longer earlier line left on the right.
    const std::string line = "\rbusiness-provision: fleet: " + fleetProgress(count) + "\033[K";
    writeFully(STDERR_FILENO, asBytes(line));
  }

 private:
  bool shown_;
  bool written_ = false;
  double start_;
  double last_ = 0;
};

// The lines each manifest gives, worked out once, as check prints them.
std::optional<CommandResult> readVersions(const std::vector<std::string>& manifests,
                                          FleetVersions* versions) {
  // One throwaway key serves all manifests, as the lines a device prints do not depend on the key.
  KeyHolder holder;
  if (!randomBytes(holder.key)) {
    return failed({EX_OSERR, "the random source failed to give a throwaway key"});
  }
  // Operand order is kept, so the first version is the newest manifest's. The first manifest that
  // is refused ends the run.
  for (const std::string& manifest : manifests) {
    PreparedStore store;
    if (const PrepareFacts prepared = prepareStore(holder.key, manifest, store);
        prepared.failed()) {
      return failed(prepareError(manifest, store.manifest, prepared));
    }
    FleetVersion& version = versions->emplace_back();
    const std::string name = manifest == "-" ? "standard input" : shownPath(manifest);
    // The lines come from this program's own report, so failing to parse them is an internal
    // failure (70), not a fault of the manifest.
    if (!fleetVersion(name, inspectionReport(store.loaded), version)) {
      return failed({EX_SOFTWARE, shownPath(manifest) + ": its lines do not read back"});
    }
  }
  return std::nullopt;
}

CommandResult fleet(const CommandInput& input) {
  // The last operand is REPORTS and the ones before it are manifests: "new.json old.json reports"
  // gives new.json and old.json, in that order.
  const std::vector<std::string> manifests(input.operands.begin(), input.operands.end() - 1);
  const ReportsPlace place{input.operands.back()};
  // Standard input can be read through once, so a second "-" among manifests and REPORTS would
  // find it empty.
  if (std::count(input.operands.begin(), input.operands.end(), "-") > 1) {
    return failed({EX_USAGE, "standard input (\"-\") can stand for one operand only"});
  }
  if (auto refused = withoutRandomSource()) return std::move(*refused);
  FleetVersions versions;
  if (auto refused = readVersions(manifests, &versions)) return std::move(*refused);

  // dup gives |reports| a descriptor of its own, so closing it leaves standard input itself open.
  UniqueFd reports(place.operand == "-" ? ::dup(STDIN_FILENO)
                                        : ::open(place.operand.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // When the open failed, fstat is not called, so errno below belongs to whichever call failed.
  if (!reports.valid() || ::fstat(reports.get(), &status) != 0) {
    return failed({EX_NOINPUT, shownPath(place.operand) + ": cannot be opened: " +
                                   systemErrorText(errno, LastComponent::Followed)});
  }
  ReportsPlace where = place;
  where.directory = S_ISDIR(status.st_mode);

  FleetTally tally;
  // Shared because the result carries the file out of this function; writeOutput copies it to
  // standard output later.
  auto out = std::make_shared<SpoolFile>();
  // The text form sorts lines into ranks by seriousness; the JSON form uses a single rank, which
  // keeps the order in which the reports were read.
  if (!tally.open(input.json ? 1 : fleetRanks(versions)) || !out->open()) {
    return failed(spoolError(errno));
  }
  Progress progress;
  // Keeps the errno of a failed add, which later calls in the reader could overwrite before it is
  // reported.
  int spoolFailure = 0;
  const DeviceReportSink sink = [&](const DeviceReport& report) {
    // Current devices get no line in the text form, but they are still added to the tally, so the
    // counts and the exit status cover them.
    const bool listed = input.json || report.verdict.kind != VerdictKind::Current;
    const std::string line = !listed      ? std::string()
                             : input.json ? fleetDeviceJson(report, versions, where)
                                          : fleetDeviceLine(report, versions, where);
    if (!tally.add(report, listed, input.json ? 0 : fleetRank(report.verdict, versions), line)) {
      spoolFailure = errno;
      return false;
    }
    progress.devices(report.run + 1);
    return true;
  };
  // release() hands the descriptor over to the directory reader, while the stream reader borrows
  // it and |reports| still closes it.
  const ReportsFacts read = where.directory ? readReportDirectory(reports.release(), versions, sink)
                                            : readReportStream(reports.get(), versions, sink);
  // Comes before the other checks because the reports are not at fault here: the sink stopped the
  // reading when the tally could not store a line.
  if (read.step == ReportsStep::Stopped) return failed(spoolError(spoolFailure));
  // Stray lines without one report may mean that a manifest was given in the place of REPORTS, so
  // the operand is read again as a manifest to give a clearer error. Standard input is left out,
  // as it has already been consumed.
  if (read.step == ReportsStep::NoReport && read.strayLines > 0 && place.operand != "-") {
    Manifest manifest;
    if (!readManifest(place.operand, manifest).failed()) {
      return failed(reportsAreManifestError(where));
    }
  }
  if (read.failed()) return failed(reportsError(where, read));

  // The lines of repeated devices follow the failed ones.
  SpoolFile after;
  if (!after.open() || !tally.finish([&](const RepeatedDevice& device) {
        return after.append(input.json ? repeatedDeviceJson(device, where)
                                       : repeatedDeviceLine(device, where));
      })) {
    return failed(spoolError(errno));
  }
  // The lines in |after| go in behind the failed rank, or behind rank 0, the only one, with
  // --json. The rewind lets the later copy start at the first byte.
  if (!tally.writeListed(*out, input.json ? 0 : kFailedRank, after) || !out->rewind()) {
    return failed(spoolError(errno));
  }
  CommandResult result;
  // With --json the output stays empty; writeLines still writes because outputFile is set.
  if (!input.json) result.output = fleetSummary(tally.counts(), versions);
  result.outputFile = std::move(out);
  const std::size_t current = tally.counts()[static_cast<std::size_t>(VerdictKind::Current)];
  // With 10 devices of which 7 are current, the status is 1 and the error speaks of 3 out of 10.
  // The status is set on the full result rather than through failed(), so the summary and the
  // device lines are still written before the error.
  if (current != tally.devices()) {
    result.status = 1;
    result.error = fleetNotCurrent(tally.devices() - current, tally.devices());
  }
  return result;
}

constexpr CommandOptionRow kOptions[] = {
    {CommandOption::Json, "--json",
     "print one JSON object per device, on a line of its own, in the order\n"
     "the reports were read, and no summary"},
};

constexpr ExitStatusRow kStatuses[] = {
    {0, "every device is current"},
    {1, "a device is behind, differs or failed"},
    {64, kUsageErrorMeaning},
    {65, "a manifest does not check, or REPORTS holds no report"},
    {66, "REPORTS, a MANIFEST or a report cannot be opened"},
    {70, kInternalFailureMeaning},
    {71, kSystemFailedMeaning},
    {73, "a temporary file for the device lines cannot be written"},
    {74, kOutputErrorMeaning},
};

}  // namespace

const Command kFleetCommand = {
    .name = "fleet",
    .operands = "MANIFEST... REPORTS",
    .options = kOptions,
    .summary = "tell which devices run the records of the newest manifest, from their reports",
    .description =
        "Compares the reports that devices sent back with the lines each MANIFEST gives\n"
        "(newest first, as check prints them) and gives every device one verdict: current\n"
        "(the newest manifest's lines exactly), behind (an older manifest's lines exactly),\n"
        "differs (each difference from the newest named), or failed (the inspector's status\n"
        "was not 0, or the report is cut short, empty or holds lines that are not the\n"
        "inspector's). REPORTS is a directory of one file per device, named after it and\n"
        "holding its output, or a file or \"-\" (standard input) holding DEVICE<TAB>LINE\n"
        "lines, each device's lines together and in order. A report may end with the line\n"
        "status=N, the inspector's exit status. Prints a summary, then one line per device\n"
        "that is not current, the most serious first, with its fix.\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = fleet,
};

}  // namespace business
