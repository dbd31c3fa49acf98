#pragma once

// One device's report read line by line, and its verdict. Most devices print exactly what a
// version gives, so each line is first compared with the lines of the versions it still
// matches; a report's records are parsed only once it matches none.

#include <cstddef>
#include <string_view>
#include <vector>

#include "tools/provision/fleet/device_verdict.h"
#include "tools/provision/fleet/fleet_versions.h"

namespace business {

class DeviceReportReader {
 public:
  explicit DeviceReportReader(const FleetVersions& versions);

  // start begins the report of another device.
  void start();
  // addLine takes the next line, without its line feed; |cut| when the line was longer and
  // only its start is given.
  void addLine(std::string_view line, bool cut = false);
  // verdict is the verdict on the lines taken since start.
  DeviceVerdict verdict() const;

  std::size_t lineCount() const { return lines_; }
  // whole tells whether the report ended as a whole report ends: with the completion marker or
  // the status line.
  bool whole() const { return marker_ || statusLine_ != 0; }

 private:
  bool advanceMatches(std::string_view line);
  void takeParsedRecord();
  void fault(LineFault fault, MisplacedLine misplaced = MisplacedLine::None,
             std::size_t otherLine = 0);
  std::size_t stillMatching() const;
  void materialise(std::size_t fromVersion);
  DeviceVerdict differences() const;

  const FleetVersions& versions_;
  std::vector<char> matching_;  // by version: every record line so far is that version's
  std::size_t matchingCount_ = 0;
  std::size_t records_ = 0;  // record lines so far
  bool materialised_ = false;
  std::vector<ReportRecord> parsed_;     // once no version matches: every record so far
  std::vector<std::size_t> recordLine_;  // and the line of each
  std::size_t lines_ = 0;
  std::size_t nonEmptyLines_ = 0;
  std::size_t firstEmptyLine_ = 0;
  bool marker_ = false;
  std::size_t statusLine_ = 0;
  int status_ = 0;
  DeviceVerdict fault_;  // the first line that is no inspector line, when fault_.line != 0
  ReportRecord scratch_;
};

}  // namespace business
