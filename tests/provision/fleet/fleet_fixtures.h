#pragma once

// Two versions of a small fleet's records and the ways of reading reports against them: a
// stream given as text, or a directory of one file per device.

#include <map>
#include <string>
#include <vector>

#include "tools/provision/fleet/fleet_versions.h"
#include "tools/provision/fleet/report_reader.h"

namespace business::testing {

// Record lines with made-up fingerprints: 64 times the one digit given.
std::string recordLineOf(const std::string& identifier, unsigned generation, bool apk, char digit);

// new.json: svc 2 (a), web 1 (b), push 1 APK (c); old.json: svc 1 (d), gone 2 (e), web 1 (b).
FleetVersions twoVersions();
extern const std::vector<std::string> kNewestLines;  // with the completion marker
extern const std::vector<std::string> kOlderLines;

// A report as its lines, each without its line feed.
std::string reportText(const std::vector<std::string>& lines);

// What a reading gave: each report with its own copy of the device's name.
struct ReadReport {
  std::string device;
  DeviceReport report;
};
struct Reading {
  ReportsFacts facts;
  std::vector<ReadReport> reports;
};

// readStream reads |stream| as the stream form; readDirectory writes each report of |reports|
// (by device name) into a new directory as a file and reads that directory.
Reading readStream(const std::string& stream, const FleetVersions& versions);
Reading readDirectory(const std::map<std::string, std::string>& reports,
                      const FleetVersions& versions);

// streamOf is the stream form of |reports|: each device's lines after its name and a tab, the
// devices one after another.
std::string streamOf(const std::map<std::string, std::string>& reports);

}  // namespace business::testing
