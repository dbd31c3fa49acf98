#pragma once

// One line of an inspector's report as a device sent it back: a record line, the completion
// marker, the status line a collector adds, or none of them, and why.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace business {

inline constexpr std::string_view kCompletionMarker = "RECORD_INSPECTION_COMPLETE=1";
// The line a collector may add after the inspector's output: its exit status, "status=3".
inline constexpr std::string_view kStatusPrefix = "status=";
// No inspector line is longer; a longer one is cut here when it is read.
inline constexpr std::size_t kMaxReportLineLength = 1024;
inline constexpr std::size_t kMaxReportRecords = 128;

// A record line's values: RECORD=<identifier>:<generation>:<0 or 1>:<64 hex digits>.
struct ReportRecord {
  std::string identifier;
  std::uint32_t generation = 0;
  bool apkService = false;
  std::array<char, 64> fingerprint{};  // lowercase hex digits

  bool operator==(const ReportRecord&) const = default;
};

enum class LineKind : std::uint8_t {
  Record,
  Marker,
  Status,
  Other,  // |fault| says what it is instead
};

// What makes a line no line of an inspector's report.
enum class LineFault : std::uint8_t {
  None,
  NotInspectorLine,
  CarriageReturn,  // an inspector line but for the carriage return that ends it
  TooLong,         // longer than kMaxReportLineLength
  BadStatus,       // "status=" without a status from 0 to 255
};

struct ParsedLine {
  LineKind kind = LineKind::Other;
  LineFault fault = LineFault::None;
  int status = 0;  // of a status line
};

// parseReportLine reads |line| (without its line feed) into |kind|; a record line's values go
// into |record|.
ParsedLine parseReportLine(std::string_view line, ReportRecord& record);

// recordLine is the line of |record| as the inspector prints it, without its line feed.
std::string recordLine(const ReportRecord& record);

}  // namespace business
