// The words for records: their names, every rule's words, field values, and duplicates.

#include "words/record_messages.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/record_fixtures.h"
#include "tests/validation/validation_cases.h"
#include "validation/record_diagnosis.h"

namespace business {
namespace {

using testing::apkRecord;
using testing::nativeRecord;
using testing::sampleApkServiceRecord;
using testing::sampleNativeRecord;

template <typename Change>
BusinessRecord changed(BusinessRecord record, Change change) {
  change(record);
  return record;
}

TEST(RecordNameTest, SlotThenAValidIdentifier) {
  EXPECT_EQ(recordName(4, sampleNativeRecord()), "slot 4 (svc)");
  EXPECT_EQ(recordName(127, sampleApkServiceRecord()), "slot 127 (push)");
  EXPECT_EQ(recordName(0, nativeRecord("a b", "a", "a")), "slot 0") << "not a name token";
  EXPECT_EQ(recordName(3, nativeRecord("a\n)", "a", "a")), "slot 3") << "nothing breaks the line";
  EXPECT_EQ(recordName(9, testing::inactiveRecord()), "slot 9");
}

// Every rule and every step has words of its own: a rule that fell through to the general words
// would leave the operator guessing.
TEST(RuleWordsTest, EveryRuleAndStepHasItsOwnWords) {
  const FieldRule kRules[] = {FieldRule::NameToken,
                              FieldRule::RelativePath,
                              FieldRule::PackageName,
                              FieldRule::ServiceClassName,
                              FieldRule::Hex64,
                              FieldRule::Hex32,
                              FieldRule::EnvironmentEntry,
                              FieldRule::NotNativeField,
                              FieldRule::NotApkServiceField,
                              FieldRule::ListEntryCount,
                              FieldRule::ListEntry,
                              FieldRule::NativeListCapacity,
                              FieldRule::ApkServiceListCapacity,
                              FieldRule::InactiveRecordField};
  std::set<std::string> words;
  for (const FieldRule rule : kRules) {
    RuleViolation violation;
    violation.rule = rule;
    violation.encodedSize = 300;
    const std::string text = ruleWords(violation);
    SCOPED_TRACE(text);
    EXPECT_NE(text, "breaks a rule");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(words.insert(text).second) << "shared with another rule";
  }
  RuleViolation capacity;
  capacity.rule = FieldRule::NativeListCapacity;
  capacity.encodedSize = 265;
  EXPECT_NE(ruleWords(capacity).find("take 265 bytes of a slot's 264"), std::string::npos);
  capacity.rule = FieldRule::ApkServiceListCapacity;
  capacity.encodedSize = 135;
  EXPECT_NE(ruleWords(capacity).find("takes 135 bytes of a slot's 134"), std::string::npos);

  const RecordRuleStep kSteps[] = {
      RecordRuleStep::Identifier,         RecordRuleStep::NativeIdentity,
      RecordRuleStep::NativeEnvironment,  RecordRuleStep::NativeCapacity,
      RecordRuleStep::ApkServiceIdentity, RecordRuleStep::ApkServiceCapacity};
  std::set<std::string> stepWords;
  for (const RecordRuleStep step : kSteps) {
    const std::string text = ruleStepWords(step);
    SCOPED_TRACE(text);
    EXPECT_NE(text, "it breaks a rule");
    EXPECT_TRUE(stepWords.insert(text).second) << "shared with another step";
  }
}

TEST(QuoteFieldValueTest, RendersOneLineOfJson) {
  const std::string fortyEightBytes(48, 'x');
  const struct {
    FieldValue value;
    std::string quoted;
  } kCases[] = {
      {std::monostate{}, ""},
      {std::string("bin/a"), "\"bin/a\""},
      {std::string("a\"b\\c"), "\"a\\\"b\\\\c\""},
      {std::string("\n\t\r\x01\x7f", 5), "\"\\n\\t\\r\\u0001\\u007f\""},
      {std::string(1, '\0'), "\"\\u0000\""},
      {std::string("caf\xc3\xa9"), "\"caf\\u00e9\""},
      {std::string("\xf0\x9f\x98\x80"), "\"\\ud83d\\ude00\""},
      {std::string("\xff"), "\"\\ufffd\""},
      {std::string("\xc0\xaf"), "\"\\ufffd\\ufffd\""},             // overlong
      {std::string("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
      {std::string("\xe2\x82"), "\"\\ufffd\\ufffd\""},             // cut short
      {fortyEightBytes, "\"" + fortyEightBytes + "\""},
      {std::string(32, 'h') + "-middle-" + std::string(12, 't') + "!",
       "\"" + std::string(32, 'h') + "..." + std::string(11, 't') + "!\" (53 bytes)"},
      // A cut never splits an escape: 20 characters of 6 each keep 5 at the start, 2 at the end.
      {[] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "\xc3\xa9";
         return s;
       }(),
       "\"\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9...\\u00e9\\u00e9\" (40 bytes)"},
      {StringList{}, "[]"},
      {StringList{"-q", ""}, "[\"-q\", \"\"]"},
      {StringList(65, "x"),
       "[\"x\", \"x\", \"x\", \"x\", \"x\", \"x\", \"x\", \"x\", \"x\", \"x\", \"x\", \"x\", "
       "\"x\", ...] "
       "(65 entries)"},
      {testing::listOf({std::string(300, 'a')}),
       "[\"" + std::string(32, 'a') + "..." + std::string(12, 'a') + "\" (300 bytes)]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quoteFieldValue(c.value), c.quoted);
  }
}

// The first violation of |record| alone, rendered.
std::string firstLine(std::size_t slot, const BusinessRecord& record,
                      std::optional<std::size_t> manifestIndex) {
  std::vector<RuleViolation> violations = diagnoseBusinessRecord(record);
  if (violations.empty()) violations = diagnoseInactiveRecord(record);
  return violations.empty()
             ? "no violation"
             : formatRuleViolations(slot, record, std::span(violations).first(1), manifestIndex);
}

TEST(FormatRuleViolationsTest, OneViolation) {
  const BusinessRecord telemetry = changed(sampleNativeRecord(), [](BusinessRecord& r) {
    r.identifier = "telemetry-agent";
    r.nativePath = "/bin/telemetryd";
  });
  EXPECT_EQ(firstLine(4, telemetry, 3),
            "slot 4 (telemetry-agent): records[3].nativePath \"/bin/telemetryd\": must be a "
            "relative path of 1 to 127 bytes: segments of 1 to 31 letters, digits or `._+-` "
            "joined by single `/`, no `.` or `..` segment, no leading or trailing `/`, no "
            "backslash");
  const BusinessRecord overfull = changed(sampleNativeRecord(), [](BusinessRecord& r) {
    r.arguments = {"x"};
    r.environment = testing::listOf({"A=" + std::string(250, 'x'), "B="});
  });
  EXPECT_EQ(firstLine(0, overfull, 0),
            "slot 0 (svc): records[0]: arguments and environment together take 265 bytes of a "
            "slot's 264 (2 bytes per list, and 2 bytes plus the length of each entry): shorten or "
            "remove entries");
  BusinessRecord inactive = testing::inactiveRecord(4);
  inactive.arguments = {"-q"};
  EXPECT_EQ(firstLine(9, inactive, 5),
            "slot 9: records[5].arguments [\"-q\"]: an inactive record keeps nothing but slot, "
            "active, kind and generation: remove what else it names, or make the record active");

  // The beginnings of other lines; the rules in words are pinned above and in the rule table.
  const struct {
    const char* name;
    std::size_t slot;
    BusinessRecord record;
    std::optional<std::size_t> manifestIndex;
    std::string start;
  } kStarts[] = {
      {"no manifest index", 4, telemetry, std::nullopt,
       "slot 4 (telemetry-agent): nativePath \"/bin/telemetryd\": must be "},
      {"an invalid identifier is not shown as the record's name", 0,
       changed(sampleNativeRecord(), [](BusinessRecord& r) { r.identifier = "a b"; }), 0,
       "slot 0: records[0].identifier \"a b\": must be "},
      {"a missing field", 2,
       changed(sampleApkServiceRecord(), [](BusinessRecord& r) { r.apkName.clear(); }), 1,
       "slot 2 (push): records[1].apkName is missing or empty: must be "},
      {"a list entry", 0,
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) {
                 r.environment = {"A=1", ""};
               }),
       0, "slot 0 (svc): records[0].environment[1] \"\": must be "},
      {"a rule on the whole record without a manifest index", 0, overfull, std::nullopt,
       "slot 0 (svc): arguments and environment together take 265 bytes"},
      {"a value with a line feed stays on the line", 1,
       changed(sampleNativeRecord(), [](BusinessRecord& r) { r.nativeName = "a\nb"; }), 0,
       "slot 1 (svc): records[0].nativeName \"a\\nb\": must be "},
  };
  for (const auto& c : kStarts) {
    SCOPED_TRACE(c.name);
    const std::string line = firstLine(c.slot, c.record, c.manifestIndex);
    EXPECT_EQ(line.substr(0, c.start.size()), c.start) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

// All of a record's violations on one line: the slot once, the fields of one rule together.
TEST(FormatRuleViolationsTest, OneLineForEveryField) {
  const BusinessRecord record = changed(sampleNativeRecord(), [](BusinessRecord& r) {
    r.nativeName = "a,b";
    r.nativePath = "bin//a";
    r.environment = {"=1", "A=1", "B", "", "C", "D"};
  });
  const std::vector<RuleViolation> violations = diagnoseBusinessRecord(record);
  ASSERT_EQ(violations.size(), 7u);
  const std::string line = formatRuleViolations(2, record, violations, 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Each rule once, after the fields that break it.
  const std::string rules[] = {ruleWords(violations[0]), ruleWords(violations[1]),
                               ruleWords(violations[2])};
  const std::string expected = "slot 2 (svc): records[1].nativeName \"a,b\": " + rules[0] +
                               "; records[1].nativePath \"bin//a\": " + rules[1] +
                               "; records[1].environment[0] \"=1\", records[1].environment[2] "
                               "\"B\", records[1].environment[3] \"\" (and 2 more entries): " +
                               rules[2];
  EXPECT_EQ(line, expected);
  EXPECT_EQ(formatRuleViolations(2, record, std::span(violations).first(1), 1),
            "slot 2 (svc): records[1].nativeName \"a,b\": " + rules[0]);

  // Fields of one rule in a row share it, also across steps, and an inactive record's empty
  // fields show their values.
  BusinessRecord inactive = testing::inactiveRecord();
  inactive.identifier = "old";
  const std::vector<std::string> named = {"arguments", "apkName"};
  const std::vector<RuleViolation> held = diagnoseInactiveRecord(inactive, named);
  EXPECT_EQ(formatRuleViolations(4, inactive, held),
            "slot 4 (old): identifier \"old\", apkName \"\", arguments []: " + ruleWords(held[0]));
  const BusinessRecord twoTokens = changed(sampleNativeRecord(), [](BusinessRecord& r) {
    r.identifier = "a b";
    r.nativeName = "..";
  });
  const std::vector<RuleViolation> tokens = diagnoseBusinessRecord(twoTokens);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(formatRuleViolations(0, twoTokens, tokens),
            "slot 0: identifier \"a b\", nativeName \"..\": " + ruleWords(tokens[0]));
}

TEST(FormatDuplicateTest, Lines) {
  const std::vector<std::optional<std::size_t>> kInManifest = {0, 1};
  const struct {
    std::vector<BusinessRecord> records;
    ManifestIndexes indexes;
    std::string line;
  } kCases[] = {
      {{nativeRecord("sync-worker", "a", "bin/a"), apkRecord("sync-worker", "b.c.d")},
       kInManifest,
       "slot 1 (sync-worker): records[1].identifier \"sync-worker\" is also the identifier of "
       "slot 0 (sync-worker), its records[0].identifier: identifiers must differ between active "
       "records"},
      {{nativeRecord("one", "x.y.z", "bin/a"), apkRecord("two", "x.y.z")},
       kInManifest,
       "slot 1 (two): records[1].apkPackage \"x.y.z\" is also the name of slot 0 (one), its "
       "records[0].nativeName: names (nativeName and apkPackage, the two kinds together) must "
       "differ between active records"},
      {{nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "tools/worker")},
       {},
       "slot 1 (two): nativePath \"tools/worker\" ends in the program file name \"worker\", as "
       "does slot 0 (one), its nativePath \"bin/worker\": the last segments of nativePath must "
       "differ between active native records"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::vector<DuplicateIdentity> found = findDuplicateIdentities(c.records);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(formatDuplicate(c.records, found[0], c.indexes), c.line);
    EXPECT_EQ(formatDuplicates(c.records, found, c.indexes),
              c.line + "; change one of the two or deactivate one");
  }
}

// Every repetition on one line, in the order they are found, and what to do once at the end.
TEST(FormatDuplicateTest, EveryRepetitionOnOneLine) {
  // Slot 1 repeats the identifier of slot 0; slot 2 the name of slot 0 and the program file
  // name of slot 1.
  const std::vector<BusinessRecord> records = {nativeRecord("x", "n", "bin/w"),
                                               nativeRecord("x", "m", "bin/v"),
                                               nativeRecord("y", "n", "lib/v")};
  const std::vector<std::optional<std::size_t>> indexes = {2, 0, 1};
  const std::vector<DuplicateIdentity> found = findDuplicateIdentities(records);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(formatDuplicates(records, found, indexes),
            "slot 1 (x): records[0].identifier \"x\" is also the identifier of slot 0 (x), its "
            "records[2].identifier: identifiers must differ between active records; "
            "slot 2 (y): records[1].nativeName \"n\" is also the name of slot 0 (x), its "
            "records[2].nativeName: names (nativeName and apkPackage, the two kinds together) "
            "must differ between active records; "
            "slot 2 (y): records[1].nativePath \"lib/v\" ends in the program file name \"v\", as "
            "does slot 1 (x), its records[0].nativePath \"bin/v\": the last segments of "
            "nativePath must differ between active native records; "
            "change one record of each pair or deactivate it");
}

}  // namespace
}  // namespace business
