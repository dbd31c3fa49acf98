#pragma once

// The versions a fleet may run: for each manifest rolled out, newest first, the lines a device
// prints for it, worked out once before any report is read.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/provision/fleet/report_line.h"

namespace business {

struct FleetVersion {
  std::string name;                   // the manifest as the operator named it
  std::vector<std::string> lines;     // its record lines, without line feeds, in slot order
  std::vector<ReportRecord> records;  // their values
  std::unordered_map<std::string, std::size_t> byIdentifier;  // the position of each record
};

// The versions, newest first: versions[0] is what a current device prints.
using FleetVersions = std::vector<FleetVersion>;

// fleetVersion is the version called |name| whose inspector output is |report| (record lines
// and the completion marker, as check prints them), into |version|; false when |report| is no
// such output.
bool fleetVersion(std::string name, std::string_view report, FleetVersion& version);

}  // namespace business
