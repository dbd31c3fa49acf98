#include "tools/provision/fleet/device_report.h"

#include <algorithm>

namespace business {

DeviceReportReader::DeviceReportReader(const FleetVersions& versions)
    : versions_(versions), matching_(versions.size()) {
  start();
}

void DeviceReportReader::start() {
  std::fill(matching_.begin(), matching_.end(), 1);
  matchingCount_ = matching_.size();
  records_ = 0;
  materialised_ = false;
  parsed_.clear();
  recordLine_.clear();
  lines_ = 0;
  nonEmptyLines_ = 0;
  firstEmptyLine_ = 0;
  marker_ = false;
  statusLine_ = 0;
  status_ = 0;
  fault_ = {};
}

void DeviceReportReader::fault(LineFault fault, MisplacedLine misplaced, std::size_t otherLine) {
  if (fault_.line != 0) return;
  fault_.kind = VerdictKind::Failed;
  fault_.failure = FailureKind::Malformed;
  fault_.fault = fault;
  fault_.misplaced = misplaced;
  fault_.line = lines_;
  fault_.otherLine = otherLine;
}

// The records so far were the first |records_| of version |fromVersion|.
void DeviceReportReader::materialise(std::size_t fromVersion) {
  materialised_ = true;
  parsed_.clear();
  recordLine_.clear();
  if (fromVersion >= versions_.size()) return;
  const FleetVersion& version = versions_[fromVersion];
  parsed_.assign(version.records.begin(),
                 version.records.begin() + static_cast<std::ptrdiff_t>(records_));
  // Every line so far was a record line: the first report line is line 1.
  for (std::size_t i = 0; i < records_; ++i) recordLine_.push_back(lines_ - records_ + i);
}

// A version that every record line so far matches, while one does.
std::size_t DeviceReportReader::stillMatching() const {
  return static_cast<std::size_t>(std::find(matching_.begin(), matching_.end(), 1) -
                                  matching_.begin());
}

// advanceMatches keeps the versions whose next line |line| is; false once none is left, the
// records so far then parsed out of the last one.
bool DeviceReportReader::advanceMatches(std::string_view line) {
  std::size_t dropped = versions_.size();
  for (std::size_t v = 0; v < versions_.size(); ++v) {
    if (matching_[v] == 0) continue;
    const std::vector<std::string>& expected = versions_[v].lines;
    if (records_ < expected.size() && line == expected[records_]) continue;
    matching_[v] = 0;
    --matchingCount_;
    dropped = v;
  }
  if (matchingCount_ > 0) {
    ++records_;
    return true;
  }
  materialise(dropped);
  return false;
}

void DeviceReportReader::takeParsedRecord() {
  if (parsed_.size() == kMaxReportRecords) {
    fault(LineFault::None, MisplacedLine::TooManyRecords);
    return;
  }
  for (std::size_t i = 0; i < parsed_.size(); ++i) {
    if (parsed_[i].identifier == scratch_.identifier) {
      fault(LineFault::None, MisplacedLine::RepeatedRecord, recordLine_[i]);
      return;
    }
  }
  parsed_.push_back(scratch_);
  recordLine_.push_back(lines_);
  ++records_;
}

void DeviceReportReader::addLine(std::string_view line, bool cut) {
  ++lines_;
  if (line.empty()) {
    if (firstEmptyLine_ == 0) firstEmptyLine_ = lines_;
    return;
  }
  ++nonEmptyLines_;
  if (statusLine_ != 0) return fault(LineFault::None, MisplacedLine::AfterStatus);
  // The common case first: the next line of a version the report still matches.
  if (!marker_ && matchingCount_ > 0 && !cut && line.starts_with("RECORD=") &&
      advanceMatches(line)) {
    return;
  }
  const ParsedLine parsed =
      cut ? ParsedLine{LineKind::Other, LineFault::TooLong} : parseReportLine(line, scratch_);
  switch (parsed.kind) {
    case LineKind::Record:
      if (marker_) return fault(LineFault::None, MisplacedLine::AfterMarker);
      if (!materialised_) materialise(stillMatching());
      return takeParsedRecord();
    case LineKind::Marker:
      if (marker_) return fault(LineFault::None, MisplacedLine::AfterMarker);
      marker_ = true;
      return;
    case LineKind::Status:
      statusLine_ = lines_;
      status_ = parsed.status;
      return;
    case LineKind::Other:
      return fault(parsed.fault);
  }
}

DeviceVerdict DeviceReportReader::differences() const {
  DeviceVerdict verdict;
  verdict.kind = VerdictKind::Differs;
  const FleetVersion& newest = versions_.front();
  std::vector<char> present(newest.records.size(), 0);
  for (const ReportRecord& record : parsed_) {
    Difference difference;
    difference.identifier = record.identifier;
    difference.generation = record.generation;
    difference.apkService = record.apkService;
    const auto found = newest.byIdentifier.find(record.identifier);
    if (found == newest.byIdentifier.end()) {
      difference.kind = DifferenceKind::Unknown;
      for (std::size_t v = 1; v < versions_.size(); ++v) {
        if (versions_[v].byIdentifier.contains(record.identifier)) {
          difference.kind = DifferenceKind::Retired;
          difference.version = v;
          break;
        }
      }
      verdict.differences.push_back(std::move(difference));
      continue;
    }
    present[found->second] = 1;
    const ReportRecord& expected = newest.records[found->second];
    difference.expectedGeneration = expected.generation;
    if (record.apkService != expected.apkService) {
      difference.kind = DifferenceKind::OtherKind;
    } else if (record.generation < expected.generation) {
      difference.kind = DifferenceKind::OlderGeneration;
      // A record left from an older rollout, exactly as that version has it.
      for (std::size_t v = 1; v < versions_.size() && difference.version == 0; ++v) {
        const auto older = versions_[v].byIdentifier.find(record.identifier);
        if (older != versions_[v].byIdentifier.end() &&
            versions_[v].records[older->second] == record) {
          difference.version = v;
        }
      }
    } else if (record.generation > expected.generation) {
      difference.kind = DifferenceKind::NewerGeneration;
    } else if (record.fingerprint != expected.fingerprint) {
      difference.kind = DifferenceKind::OtherFields;
    } else {
      continue;
    }
    verdict.differences.push_back(std::move(difference));
  }
  for (std::size_t i = 0; i < newest.records.size(); ++i) {
    if (present[i] != 0) continue;
    Difference missing;
    missing.kind = DifferenceKind::Missing;
    missing.identifier = newest.records[i].identifier;
    missing.generation = newest.records[i].generation;
    missing.expectedGeneration = newest.records[i].generation;
    missing.apkService = newest.records[i].apkService;
    verdict.differences.push_back(std::move(missing));
  }
  // The same records as the newest version's, and yet not its lines: in other slots.
  if (verdict.differences.empty()) {
    Difference order;
    order.kind = DifferenceKind::Order;
    verdict.differences.push_back(std::move(order));
  }
  return verdict;
}

DeviceVerdict DeviceReportReader::verdict() const {
  DeviceVerdict verdict;
  verdict.kind = VerdictKind::Failed;
  const bool emptyLineAmidOthers = firstEmptyLine_ != 0 && nonEmptyLines_ > 0;
  if (fault_.line != 0 && (!emptyLineAmidOthers || fault_.line < firstEmptyLine_)) return fault_;
  if (emptyLineAmidOthers) {
    verdict.failure = FailureKind::Malformed;
    verdict.fault = LineFault::NotInspectorLine;
    verdict.line = firstEmptyLine_;
    return verdict;
  }
  if (statusLine_ != 0 && status_ != 0) {
    verdict.failure = FailureKind::Status;
    verdict.status = status_;
    verdict.line = statusLine_;
    return verdict;
  }
  // A status 0 and nothing else: the output was lost, as when there is no line at all.
  if (nonEmptyLines_ == (statusLine_ != 0 ? 1u : 0u)) {
    verdict.failure = FailureKind::Empty;
    return verdict;
  }
  if (!marker_) {
    verdict.failure = FailureKind::CutShort;
    verdict.line = statusLine_ != 0 ? statusLine_ - 1 : lines_;
    return verdict;
  }
  if (!materialised_) {
    for (std::size_t v = 0; v < versions_.size(); ++v) {
      if (matching_[v] != 0 && records_ == versions_[v].lines.size()) {
        verdict.kind = v == 0 ? VerdictKind::Current : VerdictKind::Behind;
        verdict.version = v;
        return verdict;
      }
    }
  }
  if (!materialised_) {
    // Every line matched a version but none to its end: the records so far are a version's.
    DeviceReportReader copy = *this;
    copy.materialise(stillMatching());
    return copy.differences();
  }
  return differences();
}

}  // namespace business
