#pragma once

// Reading the reports of a fleet, one device at a time, in either form:
//   - a stream of "DEVICE<TAB>LINE" lines (a file, a pipe or standard input), as a log store
//     exports them: devices in any order, each device's lines together and in order;
//   - a directory of one file per device, named after it, holding the device's output; files
//     whose names begin with a dot are not reports.
// In both, a report may end with the line "status=N", the inspector's exit status as its
// collector saw it. What memory they hold does not grow with the number of devices: a verdict
// goes to the sink as soon as a device's lines end, and nothing of it is kept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tools/provision/fleet/device_verdict.h"
#include "tools/provision/fleet/fleet_versions.h"

namespace business {

// The longest device name: a file name's.
inline constexpr std::size_t kMaxDeviceName = 255;

// One run of a device's lines and its verdict. In the stream a device whose lines come in two
// runs, named twice or interleaved with another's, gives two reports; the fleet's tally finds
// them by name. The verdict's lines count from the device's first line, in either form, so that
// one fleet gives the same verdicts in both; line N of a report is line firstLine + N - 1 of its
// source.
struct DeviceReport {
  std::string_view device;
  DeviceVerdict verdict;
  std::size_t run = 0;        // the reports before it in its source
  std::size_t firstLine = 0;  // its first and last line in the stream (in its file: 1 and the
  std::size_t lastLine = 0;   // last); 0 for an empty file
  bool whole = false;         // it ends as a whole report ends: completion marker or status
};

// The sink takes each report as it is decided; false stops the reading (ReportsStep::Stopped).
using DeviceReportSink = std::function<bool(const DeviceReport& report)>;

enum class ReportsStep : std::uint8_t {
  None,
  Read,           // reading the stream failed with |error|
  OpenEntry,      // the report |entry| of the directory cannot be opened: |error|
  ReadEntry,      // the report |entry| cannot be read: |error|
  ReadDirectory,  // listing the directory failed with |error|
  NoReport,       // no device's report at all; |strayLines| lines named none
  Stopped,        // the sink stopped it
};

struct ReportsFacts {
  ReportsStep step = ReportsStep::None;
  int error = 0;
  std::string entry;
  std::size_t devices = 0;     // reports read
  std::size_t strayLines = 0;  // stream lines that name no device
  std::size_t firstStrayLine = 0;

  bool failed() const { return step != ReportsStep::None; }
};

// readReportStream reads the stream open as |fd| to its end. A line with no tab, an empty
// device name or one longer than kMaxDeviceName belongs to no device; the devices whose lines
// stand right before and after it fail (FailureKind::StreamLine), as either may have lost it.
ReportsFacts readReportStream(int fd, const FleetVersions& versions, const DeviceReportSink& sink);

// readReportDirectory reads every report of the directory open as |directory| (it takes the
// descriptor), in the order the directory lists them.
ReportsFacts readReportDirectory(int directory, const FleetVersions& versions,
                                 const DeviceReportSink& sink);

}  // namespace business
