// The fleet view's words: every verdict and every kind of difference and of malformed report,
// each with its exact line, in both forms of the reports; and the JSON objects that carry the
// same verdicts.

#include "tools/provision/messages/fleet_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/provision/fleet/fleet_fixtures.h"
#include "tools/provision/messages/fleet_json.h"
#include "tools/provision/text/json_parser.h"

namespace business {
namespace {

using testing::kNewestLines;
using testing::kOlderLines;
using testing::recordLineOf;

const std::string kFix = "; fix: install the pair sealed from new.json";
const std::string kFind =
    "; fix: find out what installed these records, then install the pair sealed from new.json";
const std::string kCollect = "; fix: collect the inspector's output unchanged, then compare again";
const std::string kMarker = "RECORD_INSPECTION_COMPLETE=1";

std::vector<std::string> withRecords(std::vector<std::string> records) {
  records.push_back(kMarker);
  return records;
}

struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::string words;  // after "dev: "; {at} stands for the report's file
};

std::vector<Case> cases() {
  const std::string svc = kNewestLines[0], web = kNewestLines[1], push = kNewestLines[2];
  std::vector<std::string> tooMany;
  for (int i = 0; i < 129; ++i)
    tooMany.push_back(recordLineOf("r" + std::to_string(i), 1, false, 'f'));
  return {
      {"current", kNewestLines, "current"},
      {"behind", kOlderLines, "behind: runs old.json, 1 version behind new.json" + kFix},
      {"missing", withRecords({svc, web}), "differs from new.json: record push is missing" + kFind},
      {"unknown", withRecords({svc, web, push, recordLineOf("extra", 1, false, 'f')}),
       "differs from new.json: record extra is in no manifest" + kFind},
      {"retired", withRecords({svc, recordLineOf("gone", 2, false, 'e'), web, push}),
       "differs from new.json: record gone is no longer in new.json (old.json has it)" + kFind},
      {"older generation", withRecords({recordLineOf("svc", 1, false, 'd'), web, push}),
       "differs from new.json: record svc is at generation 1, older than 2, as in old.json" +
           kFind},
      {"older generation of no manifest",
       withRecords({recordLineOf("svc", 1, false, '7'), web, push}),
       "differs from new.json: record svc is at generation 1, older than 2" + kFind},
      {"newer generation", withRecords({recordLineOf("svc", 3, false, 'a'), web, push}),
       "differs from new.json: record svc is at generation 3, newer than 2" + kFind},
      {"other fields", withRecords({recordLineOf("svc", 2, false, '9'), web, push}),
       "differs from new.json: record svc at generation 2 has other fields than new.json's" +
           kFind},
      {"other kind", withRecords({recordLineOf("svc", 2, true, 'a'), web, push}),
       "differs from new.json: record svc is an APK service, not a native record" + kFind},
      {"other slots", withRecords({web, svc, push}),
       "differs from new.json: its records are in other slots" + kFind},
      {"two differences", withRecords({recordLineOf("svc", 1, false, 'd'), web}),
       "differs from new.json: record svc is at generation 1, older than 2, as in old.json; record "
       "push is missing" +
           kFind},
      {"status 2",
       {"status=2"},
       "failed: the inspector found no usable business key (status 2) ({at} line 1)" + kFix},
      {"status 3",
       {"status=3"},
       "failed: the inspector rejected the record file (status 3) ({at} line 1)" + kFix},
      {"status 1",
       {svc, "status=1"},
       "failed: the inspector could not write its report (status 1) ({at} line 2); fix: run the "
       "inspector again and collect all of its output"},
      {"status of no inspector",
       {"status=127"},
       "failed: the inspector ended with status 127, which it never gives: it did not run to its "
       "end ({at} line 1); fix: run the inspector again and collect all of its output"},
      {"cut short",
       {svc, web},
       "failed: its report was cut short: no completion marker after {at} line 2; fix: collect "
       "the report again"},
      {"status 0 alone",
       {"status=0"},
       "failed: its report is empty; fix: collect the report again"},
      {"status 0 without marker",
       {svc, "status=0"},
       "failed: its report was cut short: no completion marker after {at} line 1; fix: collect "
       "the report again"},
      {"foreign line",
       {svc, "hello", web, push, kMarker},
       "failed: {at} line 2 is not an inspector line" + kCollect},
      {"carriage return",
       {svc + "\r", web, push, kMarker},
       "failed: {at} line 1 is an inspector line ended by a carriage return" + kCollect},
      {"record after marker",
       {svc, web, push, kMarker, svc},
       "failed: {at} line 5 is a line after the completion marker" + kCollect},
      {"line after status",
       {svc, web, push, kMarker, "status=0", "x"},
       "failed: {at} line 6 is a line after the status line" + kCollect},
      {"repeated record", withRecords({svc, web, recordLineOf("svc", 2, false, 'a')}),
       "failed: {at} line 3 is the record of line 1 again" + kCollect},
      {"too many records", withRecords(tooMany),
       "failed: {at} line 129 is a record beyond the 128 a store holds" + kCollect},
      {"bad status",
       {"status=two"},
       "failed: {at} line 1 is a status line without a status from 0 to 255" + kCollect},
      {"too long",
       {svc, "RECORD=" + std::string(2000, 'x'), kMarker},
       "failed: {at} line 2 is longer than any inspector line" + kCollect},
      {"empty line",
       {svc, "", web, push, kMarker},
       "failed: {at} line 2 is not an inspector line" + kCollect},
      {"bad generation",
       {"RECORD=svc:02:0:" + std::string(64, 'a'), kMarker},
       "failed: {at} line 1 is not an inspector line" + kCollect},
      {"uppercase fingerprint",
       {"RECORD=svc:2:0:" + std::string(64, 'A'), kMarker},
       "failed: {at} line 1 is not an inspector line" + kCollect},
  };
}

std::string replaced(std::string words, const std::string& at) {
  const std::size_t place = words.find("{at}");
  if (place != std::string::npos) words.replace(place, 4, at);
  return words;
}

TEST(FleetMessagesTest, EachVerdictAndDifferenceInItsExactLineInBothForms) {
  const FleetVersions versions = testing::twoVersions();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> fleet = {{"dev", testing::reportText(c.lines)}};
    const testing::Reading stream = testing::readStream(testing::streamOf(fleet), versions);
    const testing::Reading directory = testing::readDirectory(fleet, versions);
    ASSERT_EQ(stream.reports.size(), 1u);
    ASSERT_EQ(directory.reports.size(), 1u);
    DeviceReport inStream = stream.reports[0].report;
    inStream.device = "dev";
    DeviceReport inDirectory = directory.reports[0].report;
    inDirectory.device = "dev";
    EXPECT_EQ(fleetDeviceLine(inStream, versions, {"reports.tsv"}),
              "dev: " + replaced(c.words, "reports.tsv") + "\n");
    // The operand as an operator types it, with or without its "/", names the same file.
    for (const char* operand : {"reports", "reports/"}) {
      EXPECT_EQ(fleetDeviceLine(inDirectory, versions, {operand, true}),
                "dev: " + replaced(c.words, "reports/dev") + "\n")
          << operand;
    }
    EXPECT_EQ(inStream.verdict, inDirectory.verdict);
  }
}

TEST(FleetMessagesTest, AStreamLineNamesItsPlaceInTheStream) {
  const FleetVersions versions = testing::twoVersions();
  // The second device's junk is line 6 of the stream, line 2 of its report.
  const std::string stream =
      testing::streamOf({{"a", testing::reportText(kNewestLines)},
                         {"b", testing::reportText({kNewestLines[0], "junk"})}});
  const testing::Reading read = testing::readStream(stream, versions);
  ASSERT_EQ(read.reports.size(), 2u);
  DeviceReport b = read.reports[1].report;
  b.device = "b";
  EXPECT_EQ(fleetDeviceLine(b, versions, {"-"}),
            "b: failed: standard input line 6 is not an inspector line" + kCollect + "\n");
}

TEST(FleetMessagesTest, EveryJsonObjectParsesAndCarriesItsVerdict) {
  const FleetVersions versions = testing::twoVersions();
  const char* kinds[] = {"current", "behind", "differs", "failed"};
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const testing::Reading read = testing::readStream(
        testing::streamOf({{"dev\xff", testing::reportText(c.lines)}}), versions);
    ASSERT_EQ(read.reports.size(), 1u);
    DeviceReport report = read.reports[0].report;
    report.device = read.reports[0].device;
    const std::string object = fleetDeviceJson(report, versions, {"reports.tsv"});
    ASSERT_TRUE(object.ends_with("}\n"));
    EXPECT_EQ(object.find('\n'), object.size() - 1);
    JsonValue value;
    ASSERT_FALSE(parseJson(object, 8, value).failed()) << object;
    ASSERT_NE(value.find("verdict"), nullptr);
    EXPECT_EQ(value.find("verdict")->text, kinds[static_cast<int>(report.verdict.kind)]);
    EXPECT_EQ(value.find("device")->text, "dev\xef\xbf\xbd");
    EXPECT_EQ(value.find("deviceBytes")->text, "\"dev\\377\"");
    if (report.verdict.kind == VerdictKind::Differs) {
      ASSERT_NE(value.find("differences"), nullptr);
      EXPECT_EQ(value.find("differences")->elements.size(), report.verdict.differences.size());
    }
    if (report.verdict.kind == VerdictKind::Failed) {
      EXPECT_NE(value.find("reason"), nullptr);
      EXPECT_EQ(value.find("file")->text, "reports.tsv");
    }
    EXPECT_EQ(fleetDeviceJson(report, versions, {"reports/", true}),
              fleetDeviceJson(report, versions, {"reports", true}));
  }
}

TEST(FleetMessagesTest, TheNotCurrentLineAgreesWithItsCount) {
  const struct {
    std::size_t notCurrent, devices;
    const char* line;
  } lines[] = {{1, 1, "1 of 1 devices is not current"},
               {1, 2, "1 of 2 devices is not current"},
               {2, 2, "2 of 2 devices are not current"},
               {4, 5, "4 of 5 devices are not current"}};
  for (const auto& l : lines) EXPECT_EQ(fleetNotCurrent(l.notCurrent, l.devices), l.line);
}

TEST(FleetMessagesTest, RepeatedDevicesAndReportsThatCannotBeRead) {
  RepeatedDevice twice{"dev", {{1, 4}, {9, 12}}, true};
  EXPECT_EQ(repeatedDeviceLine(twice, {"r.tsv"}),
            "dev: failed: named twice in r.tsv, lines 1-4 and 9-12; no verdict; fix: collect one "
            "report per device\n");
  RepeatedDevice interleaved{"dev", {{1, 2}, {4, 4}, {6, 7}}, false};
  EXPECT_EQ(repeatedDeviceLine(interleaved, {"r.tsv"}),
            "dev: failed: its lines in r.tsv are interleaved with another device's, lines 1-2, "
            "4 and 6-7; no verdict; fix: export each device's lines together, in order\n");
  JsonValue value;
  ASSERT_FALSE(parseJson(repeatedDeviceJson(interleaved, {"r.tsv"}), 8, value).failed());
  EXPECT_EQ(value.find("reason")->text, "interleaved");
  EXPECT_EQ(value.find("runs")->elements.size(), 3u);

  ReportsFacts none;
  none.step = ReportsStep::NoReport;
  EXPECT_EQ(reportsError({"reports"}, none).message,
            "reports holds no device's report; fix: collect the reports, then compare again");
  none.strayLines = 3;
  none.firstStrayLine = 1;
  EXPECT_EQ(reportsError({"-"}, none).message,
            "standard input line 1: no line names a device: REPORTS is a directory of reports or "
            "a stream of DEVICE<TAB>LINE lines");
  ReportsFacts unopened;
  unopened.step = ReportsStep::OpenEntry;
  unopened.error = EACCES;
  unopened.entry = "dev";
  const OperatorError refused = reportsError({"reports", true}, unopened);
  EXPECT_EQ(refused.status, 66);
  EXPECT_EQ(refused.message,
            "reports/dev: cannot be opened: Permission denied; fix: make every report readable, "
            "then compare again");
}

}  // namespace
}  // namespace business
