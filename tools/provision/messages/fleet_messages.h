#pragma once

// The fleet view's words: a summary, one line per device that is not current with its fix,
// the same verdicts as JSON objects, and the refusals of reports that cannot be read. Each is
// made in one piece from the verdict's values.

#include <cstddef>
#include <string>
#include <string_view>

#include "tools/provision/fleet/fleet_tally.h"
#include "tools/provision/fleet/fleet_versions.h"
#include "tools/provision/fleet/report_reader.h"
#include "words/operator_error.h"

namespace business {

// Where the reports came from, as the lines name them.
struct ReportsPlace {
  std::string operand;  // "-" for standard input
  bool directory = false;
};

// reportFile is the path of |entry| in the directory of reports, as the operand spells it:
// "reports/" and "reports" both give "reports/dev".
std::string reportFile(const ReportsPlace& place, std::string_view entry);

// fleetRanks is how many ranks the listed lines have for |versions|; fleetRank the rank of a
// verdict that is not current: differs first, then failed, then the furthest behind.
std::size_t fleetRanks(const FleetVersions& versions);
std::size_t fleetRank(const DeviceVerdict& verdict, const FleetVersions& versions);
inline constexpr std::size_t kFailedRank = 1;

// fleetSummary is the first line: "12 devices against new.json: 8 current, ...".
std::string fleetSummary(const VerdictCounts& counts, const FleetVersions& versions);

// fleetNotCurrent is the error line of a run in which |notCurrent| of |devices| are not
// current: "3 of 12 devices are not current", "1 of 12 devices is not current".
std::string fleetNotCurrent(std::size_t notCurrent, std::size_t devices);

// fleetDeviceLine is the line of a device that is not current, ending with its line feed.
std::string fleetDeviceLine(const DeviceReport& report, const FleetVersions& versions,
                            const ReportsPlace& place);
std::string repeatedDeviceLine(const RepeatedDevice& device, const ReportsPlace& place);

// malformedWords says what is wrong with the line of a report that failed as malformed.
std::string malformedWords(const DeviceReport& report, const ReportsPlace& place);

// reportsError is the refusal of reports that cannot be read, or hold none.
OperatorError reportsError(const ReportsPlace& place, const ReportsFacts& facts);

// reportsAreManifestError refuses REPORTS that is a manifest, as when it was left out.
OperatorError reportsAreManifestError(const ReportsPlace& place);

// spoolError is the failure to keep the lines in a temporary file.
OperatorError spoolError(int error);

// fleetProgress is the progress line, for a terminal: "read 12000 devices".
std::string fleetProgress(std::size_t devices);

}  // namespace business
