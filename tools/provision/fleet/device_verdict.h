#pragma once

// The verdict on one device, as values: what its report says it runs against the versions
// rolled out. Words are made from it elsewhere, once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/provision/fleet/report_line.h"

namespace business {

enum class VerdictKind : std::uint8_t {
  Current,  // exactly what the newest version prints
  Behind,   // exactly what an older version prints
  Differs,  // neither: |differences| against the newest
  Failed,   // no usable report: |failure| says why
};

// One way a report differs from the newest version.
enum class DifferenceKind : std::uint8_t {
  Missing,          // a record of the newest version that the device does not run
  Unknown,          // a record that no version has
  Retired,          // a record that only an older version (|version|) has
  OlderGeneration,  // at |generation|, below the newest version's |expectedGeneration|; as
                    // the older version |version| has it, when not 0
  NewerGeneration,  // at |generation|, above it
  OtherFields,      // the generation matches but the fingerprint does not: other fields
  OtherKind,        // |apkService| is the other kind than the newest version's
  Order,            // the same records, in another order of slots
};

struct Difference {
  DifferenceKind kind = DifferenceKind::Missing;
  std::string identifier;        // empty for Order
  std::uint32_t generation = 0;  // as the device runs it (Missing: as expected)
  std::uint32_t expectedGeneration = 0;
  bool apkService = false;  // as the device runs it
  std::size_t version = 0;  // Retired, OlderGeneration: the newest older version that has it

  bool operator==(const Difference&) const = default;
};

enum class FailureKind : std::uint8_t {
  None,
  Status,       // the report gives the inspector's exit status |status|, not 0
  Malformed,    // line |line| is no inspector line: |fault|, or |misplaced|
  Empty,        // the report holds no line
  CutShort,     // no completion marker after line |line|
  StreamLine,   // a line of the stream next to the device's names no device: stream line |line|
  NamedTwice,   // the device's whole report comes more than once in the stream
  Interleaved,  // the device's lines come in separate runs of the stream
  NotAFile,     // the directory entry is not a regular file
};

// Why a line of the right form stands where it cannot.
enum class MisplacedLine : std::uint8_t {
  None,
  AfterMarker,     // a record line after the completion marker
  AfterStatus,     // any line after the status line
  RepeatedRecord,  // the identifier of the record of line |otherLine| again
  TooManyRecords,  // a record beyond kMaxReportRecords
};

struct DeviceVerdict {
  VerdictKind kind = VerdictKind::Current;
  std::size_t version = 0;              // Behind: the index of the version, its distance too
  std::vector<Difference> differences;  // Differs
  FailureKind failure = FailureKind::None;
  LineFault fault = LineFault::None;
  MisplacedLine misplaced = MisplacedLine::None;
  int status = 0;
  std::size_t line = 0;       // 1-based, within the device's report (StreamLine: in the stream)
                              // (CutShort: its last line, 0 when it has none)
  std::size_t otherLine = 0;  // RepeatedRecord: the line of the first one

  bool operator==(const DeviceVerdict&) const = default;
};

}  // namespace business
