/*
 * Sorts one line into record, marker, status or other, and prints a record back as a line.
 * parseReportLine tries the marker and the status first, then parseRecord, which works from the
 * end of the line, where the widths are fixed. |record| is written only once the entire line has
 * passed. Since leading zeros are refused, recordLine gives back exactly the line that was parsed.
 */
#include "tools/provision/fleet/report_line.h"

#include <algorithm>
#include <charconv>

namespace business {
namespace {

bool isIdentifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A decimal without sign or leading zeros, at most |highest|.
bool parseDecimal(std::string_view text, std::uint64_t highest, std::uint64_t& value) {
  // Ten digits are enough for 4294967295, the highest generation, and cannot overflow 64 bits, so
  // the result of from_chars needs no check. 0 passes, 007 does not.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  std::uint64_t parsed = 0;
  std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (parsed > highest) return false;
  value = parsed;
  return true;
}

bool parseRecord(std::string_view line, ReportRecord& record) {
  constexpr std::string_view kPrefix = "RECORD=";
  if (!line.starts_with(kPrefix)) return false;
  std::string_view rest = line.substr(kPrefix.size());
  // The identifier holds no colon; the last three fields are fixed from the end.
  if (rest.size() < 64 + 5) return false;
  const std::string_view fingerprint = rest.substr(rest.size() - 64);
  if (!std::all_of(fingerprint.begin(), fingerprint.end(), isLowerHexDigit)) return false;
  rest.remove_suffix(64);
  // If wifi:7:1: is left here, the flag is 1 and wifi:7 then splits at its first colon into
  // identifier wifi and generation 7. A further colon would fall into the generation and be
  // refused as no digit.
  if (!rest.ends_with(":0:") && !rest.ends_with(":1:")) return false;
  const bool apkService = rest[rest.size() - 2] == '1';
  rest.remove_suffix(3);
  const std::size_t colon = rest.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  const std::string_view identifier = rest.substr(0, colon);
  if (!std::all_of(identifier.begin(), identifier.end(), isIdentifierByte)) return false;
  std::uint64_t generation = 0;
  if (!parseDecimal(rest.substr(colon + 1), 0xffffffffu, generation)) return false;
  record.identifier.assign(identifier);
  record.generation = static_cast<std::uint32_t>(generation);
  record.apkService = apkService;
  std::copy(fingerprint.begin(), fingerprint.end(), record.fingerprint.begin());
  return true;
}

}  // namespace

ParsedLine parseReportLine(std::string_view line, ReportRecord& record) {
  if (line.size() > kMaxReportLineLength) return {LineKind::Other, LineFault::TooLong};
  if (line == kCompletionMarker) return {LineKind::Marker};
  if (line.starts_with(kStatusPrefix)) {
    std::uint64_t status = 0;
    if (!parseDecimal(line.substr(kStatusPrefix.size()), 255, status)) {
      return {LineKind::Other, LineFault::BadStatus};
    }
    return {LineKind::Status, LineFault::None, static_cast<int>(status)};
  }
  if (parseRecord(line, record)) return {LineKind::Record};
  if (line.ends_with('\r')) {
    ReportRecord ignored;
    // Parsed again only to name the fault: the line stays Other even if a record or the marker
    // precedes the carriage return, and |ignored| keeps the caller's |record| untouched. With two
    // carriage returns the inner call gives Other, so the fault is NotInspectorLine.
    if (parseReportLine(line.substr(0, line.size() - 1), ignored).kind != LineKind::Other) {
      return {LineKind::Other, LineFault::CarriageReturn};
    }
  }
  return {LineKind::Other, LineFault::NotInspectorLine};
}

std::string recordLine(const ReportRecord& record) {
  std::string line = "RECORD=";
  line.append(record.identifier)
      .append(":")
      .append(std::to_string(record.generation))
      .append(record.apkService ? ":1:" : ":0:")
      .append(record.fingerprint.data(), record.fingerprint.size());
  return line;
}

}  // namespace business
