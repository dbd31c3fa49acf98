/*
 * Builds two versions of a fleet's inspection report, newest and older, and derives from them the
 * text streams that seed the fuzzing of the report reader. The versions are made once and shared;
 * the helpers copy a record or a list of lines out of them, change the copy and render it again.
 * Each named case becomes a seed of its own, with the device's name and a tab before every line,
 * and all the cases are also joined into one fleet stream. Cases that need several devices, or
 * lines that name none, are put together as raw streams at the end.
 */
#include "fuzz/report_inputs.h"

#include <cstdlib>
#include <utility>

#include "inspect/inspection.h"
#include "tests/support/record_fixtures.h"
#include "tools/provision/fleet/report_reader.h"

namespace business::fuzzing {
namespace {

// Identifier, native name and path all follow |identifier|, so "cam" gets the path "bin/cam"; the
// other fields stay those of the sample record.
BusinessRecord nativeRecord(std::string_view identifier, std::uint32_t generation) {
  BusinessRecord record = testing::sampleNativeRecord();
  record.identifier = identifier;
  record.nativeName = identifier;
  record.nativePath = "bin/" + std::string(identifier);
  record.generation = generation;
  return record;
}

FleetVersions makeVersions() {
  BusinessRecord svc = testing::sampleNativeRecord();  // svc 7
  BusinessRecord newerSvc = svc;
  newerSvc.generation = 8;
  newerSvc.arguments = testing::listOf({"-q", "--fast"});
  BusinessRecord push = testing::sampleApkServiceRecord();
  push.generation = 3;
  const BusinessRecord web = nativeRecord("web", 1);
  // The two lists differ on purpose: web and push are the same in both, svc goes from generation 7
  // to 8 with other arguments, cam is only in the newest and gone only in the older. The seeds
  // pick lines by position, so the order here matters to them.
  const std::vector<BusinessRecord> newest = {web, newerSvc, push, nativeRecord("cam", 2),
                                              testing::inactiveRecord(2)};
  const std::vector<BusinessRecord> older = {web, svc, nativeRecord("gone", 2), push};
  FleetVersions versions(2);
  // Index 0 is the newest version and 1 the older; the rest of the code relies on that order.
  // Fixtures that don't load abort the run, as no seed could be built from them.
  if (!fleetVersion("new.json", inspectionReport(newest), versions[0]) ||
      !fleetVersion("old.json", inspectionReport(older), versions[1])) {
    std::abort();
  }
  return versions;
}

const ReportRecord& recordOf(std::size_t version, std::string_view identifier) {
  // This goes through reportVersions(), so makeVersions must not call it: that would enter the
  // static's initialization again. An identifier the version lacks makes at() throw.
  const FleetVersion& from = reportVersions()[version];
  return from.records[from.byIdentifier.at(std::string(identifier))];
}

// The newest version's line of |identifier| with |change| made to its values.
template <typename Change>
std::string changedLine(std::string_view identifier, Change change) {
  // A copy, so that the change doesn't reach the shared versions.
  ReportRecord record = recordOf(0, identifier);
  change(record);
  return recordLine(record);
}

// The stream lines of |device|'s report.
std::string stream(std::string_view device, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(device).append("\t").append(line) += '\n';
  return text;
}

// The newest version's output with its record |position| replaced (or, empty, left out).
std::vector<std::string> newestWith(std::size_t position, const std::string& line) {
  // The completion marker is the last element, so the position just after the records replaces the
  // marker itself.
  std::vector<std::string> lines = versionOutput(0);
  if (line.empty()) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(position));
  } else {
    lines[position] = line;
  }
  return lines;
}

// Inserts before |position|; the list's size is allowed and appends. An empty line is inserted as
// such, which newestWith can't do because it takes one as a removal.
std::vector<std::string> plus(std::vector<std::string> lines, std::size_t position,
                              std::string line) {
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(position), std::move(line));
  return lines;
}

}  // namespace

const FleetVersions& reportVersions() {
  static const FleetVersions versions = makeVersions();
  return versions;
}

std::vector<std::string> versionOutput(std::size_t index) {
  std::vector<std::string> lines = reportVersions()[index].lines;
  lines.emplace_back(kCompletionMarker);
  return lines;
}

std::vector<std::string> reportSeeds() {
  const std::vector<std::string> newest = versionOutput(0);
  // The newest output without its last line, the marker.
  const std::vector<std::string> records(newest.begin(), newest.end() - 1);
  const std::string marker(kCompletionMarker);
  const std::string unknown = changedLine("web", [](ReportRecord& r) { r.identifier = "extra"; });
  std::vector<std::string> many;
  // The bound is inclusive, which gives kMaxReportRecords + 1 lines, one over the limit. The
  // number added to each identifier (web0, web1 and so on) keeps them from being duplicates.
  for (int i = 0; i <= static_cast<int>(kMaxReportRecords); ++i) {
    many.push_back(changedLine("web", [i](ReportRecord& r) { r.identifier += std::to_string(i); }));
  }
  many.push_back(marker);
  // Positions count the newest version's lines: 0 web, 1 svc, 2 push, 3 cam. For svc, generation 5
  // is below both versions (7 and 8) and 9 is above both. The names must stay distinct, since the
  // joined stream would otherwise merge two cases under one device.
  const std::vector<std::pair<std::string, std::vector<std::string>>> reports = {
      {"current", newest},
      {"current-status", plus(newest, newest.size(), "status=0")},
      {"behind", versionOutput(1)},
      {"missing", newestWith(2, "")},
      {"unknown", plus(newest, 3, unknown)},
      {"retired", plus(newest, 3, recordLine(recordOf(1, "gone")))},
      {"older-as-old", newestWith(1, recordLine(recordOf(1, "svc")))},
      {"older", newestWith(1, changedLine("svc", [](ReportRecord& r) { r.generation = 5; }))},
      {"older-newest-only",
       newestWith(3, changedLine("cam", [](ReportRecord& r) { r.generation = 1; }))},
      {"newer", newestWith(1, changedLine("svc", [](ReportRecord& r) { r.generation = 9; }))},
      {"other-fields",
       newestWith(1, changedLine("svc", [](ReportRecord& r) { r.fingerprint.fill('0'); }))},
      {"other-kind",
       newestWith(2, changedLine("push", [](ReportRecord& r) { r.apkService = false; }))},
      {"order", {records[1], records[0], records[2], records[3], marker}},
      {"older-prefix", {records[0], recordLine(recordOf(1, "svc")), marker}},
      {"status-2", {"status=2"}},
      {"status-3", {"status=3"}},
      {"cut-short", records},
      {"cut-short-status", plus(records, records.size(), "status=0")},
      {"empty-status", {"status=0"}},
      {"empty", {""}},
      {"not-a-line", plus(newest, 1, "hello")},
      {"carriage-return", newestWith(records.size(), marker + "\r")},
      {"after-marker", plus(newest, newest.size(), records[0])},
      {"after-status", plus(plus(newest, newest.size(), "status=0"), newest.size() + 1, marker)},
      {"repeated", plus(newest, 2, records[0])},
      {"too-many", many},
      {"bad-status", plus(newest, newest.size(), "status=256")},
      {"zero-status", plus(newest, newest.size(), "status=00")},
      {"too-long", plus(newest, 0, "RECORD=" + std::string(kMaxReportLineLength, 'x'))},
      {"empty-amid", plus(newest, 2, "")},
      {"name\xff\xfe", newest},
      {std::string(kMaxDeviceName, 'n'), newest},
  };
  std::vector<std::string> seeds;
  std::string fleet;
  for (const auto& [device, lines] : reports) {
    seeds.push_back(stream(device, lines));
    fleet += seeds.back();
  }
  // What only the stream has: lines that name no device (no tab, an empty name, a name too
  // long for one), a device named twice, one interleaved with another, names that are no
  // file names, a line cut for its length.
  seeds.push_back(stream("a", newest) + "no tab\n" + stream("b", newest) + "\tx\n" +
                  stream(std::string(kMaxDeviceName + 1, 'n'), newest) + stream("c", newest));
  seeds.push_back(stream("twice", newest) + stream("other", newest) + stream("twice", newest));
  seeds.push_back(stream("split", records) + stream("other", newest) + stream("split", {marker}));
  // The explicit length of 4 keeps the NUL in the name; without it the string would end after
  // "nul".
  seeds.push_back(stream("a/b", newest) + stream(".hidden", newest) +
                  stream(std::string("nul\0", 4), newest));
  seeds.push_back(stream(std::string(kMaxDeviceName, 'n'),
                         {records[0] + std::string(2 * kMaxReportLineLength, 'x'), marker}));
  // The last line without its line feed.
  seeds.push_back(stream("d", records) + "d\t" + marker);
  seeds.push_back(fleet);
  return seeds;
}

}  // namespace business::fuzzing
