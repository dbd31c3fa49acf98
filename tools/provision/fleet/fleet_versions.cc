/*
 * Parses the inspector output for one manifest into a version, line by line. It accepts record
 * lines with distinct identifiers and then the marker, each ended by a line feed; after a false
 * return |version| may be partly filled.
 */
#include "tools/provision/fleet/fleet_versions.h"

namespace business {

bool fleetVersion(std::string name, std::string_view report, FleetVersion& version) {
  version.name = std::move(name);
  version.lines.clear();
  version.records.clear();
  version.byIdentifier.clear();
  bool complete = false;
  while (!report.empty()) {
    const std::size_t end = report.find('\n');
    if (end == std::string_view::npos || complete) return false;
    const std::string_view line = report.substr(0, end);
    report.remove_prefix(end + 1);
    ReportRecord record;
    const ParsedLine parsed = parseReportLine(line, record);
    if (parsed.kind == LineKind::Marker) {
      complete = true;
    } else if (parsed.kind == LineKind::Record) {
      // The size before the push below is the position this record will get.
      if (!version.byIdentifier.emplace(record.identifier, version.records.size()).second) {
        return false;
      }
      version.lines.emplace_back(line);
      version.records.push_back(std::move(record));
    } else {
      return false;
    }
  }
  return complete;
}

}  // namespace business
