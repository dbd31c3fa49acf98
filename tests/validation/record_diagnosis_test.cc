#include "validation/record_diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "tests/support/record_fixtures.h"
#include "tests/validation/validation_cases.h"
#include "validation/duplicate_identities.h"
#include "validation/record_rules.h"

namespace business {
namespace {

using testing::sampleApkServiceRecord;
using testing::sampleNativeRecord;

const char* libraryMessage(RecordRuleStep step) {
  switch (step) {
    case RecordRuleStep::Identifier:
      return testing::kIdentifierMessage;
    case RecordRuleStep::NativeIdentity:
      return testing::kNativeIdentityMessage;
    case RecordRuleStep::NativeEnvironment:
      return testing::kEnvironmentMessage;
    case RecordRuleStep::NativeCapacity:
      return testing::kNativeCapacityMessage;
    case RecordRuleStep::ApkServiceIdentity:
      return testing::kApkIdentityMessage;
    case RecordRuleStep::ApkServiceCapacity:
      return testing::kApkCapacityMessage;
    case RecordRuleStep::InactiveRecord:
      break;
  }
  return "no message of validateBusinessRecord";
}

// The diagnosis is empty exactly when the record is valid, names the library's failing step
// first, and keeps to the step order. Returns the verdict.
bool expectAgreement(const BusinessRecord& record) {
  std::string errorText;
  const bool valid = validateBusinessRecord(record, &errorText);
  const std::vector<RuleViolation> violations = diagnoseBusinessRecord(record);
  EXPECT_EQ(violations.empty(), valid);
  if (!valid && !violations.empty()) {
    EXPECT_EQ(libraryMessage(violations.front().step), errorText);
  }
  EXPECT_TRUE(std::is_sorted(
      violations.begin(), violations.end(),
      [](const RuleViolation& a, const RuleViolation& b) { return a.step < b.step; }));
  for (const RuleViolation& violation : violations) {
    EXPECT_NE(violation.step, RecordRuleStep::InactiveRecord);
    EXPECT_FALSE(violation.rule.empty());
  }
  return valid;
}

TEST(DiagnoseBusinessRecordTest, AgreesWithEveryValidationCase) {
  for (const auto& cases :
       {testing::nativeValidationCases(), testing::apkServiceValidationCases()}) {
    for (const testing::ValidationCase& c : cases) {
      SCOPED_TRACE(c.name);
      expectAgreement(c.record);
    }
  }
}

template <typename Change>
BusinessRecord changed(BusinessRecord record, Change change) {
  change(record);
  return record;
}

struct Expected {
  RecordRuleStep step;
  std::string field;
  std::optional<std::size_t> entry;
  std::string ruleMentions;  // a phrase of the rule in words
};

TEST(DiagnoseBusinessRecordTest, NamesEveryBrokenRule) {
  using Step = RecordRuleStep;
  const std::string hex64(64, 'a');
  const struct {
    const char* name;
    BusinessRecord record;
    std::vector<Expected> expected;
  } kCases[] = {
      {"valid native", sampleNativeRecord(), {}},
      {"valid APK service", sampleApkServiceRecord(), {}},
      {"inactive with fields",
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) {
                 r.active = false;
                 r.nativePath = "/x";
               }),
       {}},
      {"identifier",
       changed(sampleNativeRecord(), [](BusinessRecord& r) { r.identifier = "a b"; }),
       {{Step::Identifier, "identifier", {}, "name token"}}},
      {"absolute path",
       changed(sampleNativeRecord(), [](BusinessRecord& r) { r.nativePath = "/bin/a"; }),
       {{Step::NativeIdentity, "nativePath", {}, "relative path"}}},
      {"every step of a native record",
       changed(sampleNativeRecord(),
               [&](BusinessRecord& r) {
                 r.identifier = "..";
                 r.nativeName = "a,b";
                 r.apkHex64 = hex64;
                 r.environment = {"A=1", "NOEQUALS", ""};
                 r.arguments = {std::string(256, 'x'), "ok", std::string(1, '\0')};
               }),
       {{Step::Identifier, "identifier", {}, "name token"},
        {Step::NativeIdentity, "nativeName", {}, "name token"},
        {Step::NativeIdentity, "apkHex64", {}, "not a field of a native record"},
        {Step::NativeEnvironment, "environment", 1, "NAME=VALUE"},
        {Step::NativeEnvironment, "environment", 2, "NAME=VALUE"},
        {Step::NativeCapacity, "arguments", 0, "at most 255 bytes"},
        {Step::NativeCapacity, "arguments", 2, "no NUL byte"}}},
      {"environment entry too long for the slot is named once",
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) { r.environment = {"A=" + std::string(254, 'x')}; }),
       {{Step::NativeEnvironment, "environment", 0, "1 to 255 bytes"}}},
      {"65 arguments and 65 environment entries",
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) {
                 r.arguments = StringList(65);
                 r.environment = StringList(65, "A=");
               }),
       {{Step::NativeCapacity, "arguments", {}, "at most 64 entries"},
        {Step::NativeCapacity, "environment", {}, "at most 64 entries"}}},
      {"lists together over the slot",
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) {
                 r.arguments = {"x"};
                 r.environment = {"A=" + std::string(250, 'x'), "B="};
               }),
       {{Step::NativeCapacity, "", {}, "take 265 bytes of a slot's 264"}}},
      {"every identity rule of an APK service record",
       changed(sampleApkServiceRecord(),
               [](BusinessRecord& r) {
                 r.nativeName = "a";
                 r.nativePath = "a";
                 r.arguments = {"x"};
                 r.apkName.clear();
                 r.apkPackage = "abc.def";
                 r.apkServiceClass = "Main";
                 r.apkHex64 = std::string(64, 'A');
                 r.apkHex32 = std::string(33, 'a');
               }),
       {{Step::ApkServiceIdentity, "nativeName", {}, "not a field of an APK service record"},
        {Step::ApkServiceIdentity, "nativePath", {}, "not a field of an APK service record"},
        {Step::ApkServiceIdentity, "arguments", {}, "not a field of an APK service record"},
        {Step::ApkServiceIdentity, "apkName", {}, "name token"},
        {Step::ApkServiceIdentity, "apkPackage", {}, "3 or more segments"},
        {Step::ApkServiceIdentity, "apkServiceClass", {}, "`.` followed by"},
        {Step::ApkServiceIdentity, "apkHex64", {}, "64 lowercase hexadecimal"},
        {Step::ApkServiceIdentity, "apkHex32", {}, "32 lowercase hexadecimal"}}},
      {"APK service environment entries",
       changed(sampleApkServiceRecord(),
               [](BusinessRecord& r) {
                 r.environment = {"FOO", std::string("A=\0", 3), std::string(256, 'e')};
               }),
       {{Step::ApkServiceCapacity, "environment", 1, "no NUL byte"},
        {Step::ApkServiceCapacity, "environment", 2, "at most 255 bytes"}}},
      {"APK service environment over the slot",
       changed(sampleApkServiceRecord(),
               [](BusinessRecord& r) { r.environment = {std::string(131, 'e')}; }),
       {{Step::ApkServiceCapacity, "environment", {}, "takes 135 bytes of a slot's 134"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    expectAgreement(c.record);
    const std::vector<RuleViolation> violations = diagnoseBusinessRecord(c.record);
    ASSERT_EQ(violations.size(), c.expected.size());
    for (std::size_t i = 0; i < violations.size(); ++i) {
      SCOPED_TRACE(c.expected[i].field);
      EXPECT_EQ(violations[i].step, c.expected[i].step);
      EXPECT_EQ(violations[i].field, c.expected[i].field);
      EXPECT_EQ(violations[i].entry, c.expected[i].entry);
      EXPECT_NE(violations[i].rule.find(c.expected[i].ruleMentions), std::string::npos)
          << violations[i].rule;
    }
  }
}

TEST(DiagnoseBusinessRecordTest, ViolationHoldsTheOffendingValue) {
  const BusinessRecord record = changed(sampleNativeRecord(), [](BusinessRecord& r) {
    r.nativePath = "/bin/a";
    r.environment = {"A=1", "NOEQUALS"};
    r.arguments = StringList(65, "x");
  });
  const std::vector<RuleViolation> violations = diagnoseBusinessRecord(record);
  ASSERT_EQ(violations.size(), 3u);
  EXPECT_EQ(violations[0].value, FieldValue(std::string("/bin/a")));
  EXPECT_EQ(violations[1].value, FieldValue(std::string("NOEQUALS")));
  EXPECT_EQ(violations[2].value, FieldValue(record.arguments));
}

TEST(DiagnoseInactiveRecordTest, ListsEveryFieldStillHeld) {
  EXPECT_TRUE(diagnoseInactiveRecord(testing::inactiveRecord(4, true)).empty());
  EXPECT_TRUE(diagnoseInactiveRecord(sampleNativeRecord()).empty()) << "active records";

  BusinessRecord record = sampleNativeRecord();
  record.active = false;
  record.apkHex32 = "00";
  record.environment.clear();
  const std::vector<RuleViolation> violations = diagnoseInactiveRecord(record);
  std::vector<std::string> fields;
  for (const RuleViolation& violation : violations) {
    EXPECT_EQ(violation.step, RecordRuleStep::InactiveRecord);
    fields.push_back(violation.field);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"identifier", "nativeName", "nativePath", "apkHex32",
                                              "arguments"}));
  EXPECT_EQ(violations[4].value, FieldValue(StringList{"-q"}));
  EXPECT_TRUE(diagnoseBusinessRecord(record).empty()) << "validation accepts it all the same";

  // Fields that the source names are listed even when empty, in the record's order.
  const std::vector<std::string> named = {"environment", "apkName", "identifier"};
  fields.clear();
  for (const RuleViolation& violation : diagnoseInactiveRecord(record, named)) {
    fields.push_back(violation.field);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"identifier", "nativeName", "nativePath", "apkName",
                                              "apkHex32", "arguments", "environment"}));
  EXPECT_TRUE(diagnoseInactiveRecord(sampleNativeRecord(), named).empty());
}

// Values for every rule's edges, from the rule tests.
std::vector<std::string> textValues() {
  const std::string path127 = std::string(31, 'a') + "/" + std::string(31, 'b') + "/" +
                              std::string(31, 'c') + "/" + std::string(31, 'd');
  return {"",
          "a",
          ".",
          "..",
          "...",
          "a b",
          "a,b",
          std::string(31, 'a'),
          std::string(32, 'a'),
          "bin/a",
          "/bin/a",
          "bin/",
          "bin//a",
          "bin/../a",
          "bin\\a",
          path127,
          path127 + "e",
          "x.y.z",
          "abc.def",
          "Abc.def.ghi",
          ".Main$Worker",
          "Main",
          std::string(64, 'f'),
          std::string(64, 'F'),
          std::string(63, 'f'),
          std::string(32, '0'),
          "caf\xc3\xa9",
          "\xff",
          std::string("a\0b", 3),
          "A=1"};
}

std::vector<StringList> listValues() {
  return {{},
          {"-q"},
          {""},
          {"A=1", "B="},
          {"=x"},
          {"A"},
          StringList(64),
          StringList(65),
          {std::string(256, 'x')},
          {"A=" + std::string(252, 'x'), "B="},
          {"A=" + std::string(253, 'x'), "B="},
          {std::string("A=\0", 3)},
          {std::string(130, 'e')},
          {std::string(131, 'e')}};
}

struct Mutation {
  std::string field;
  bool isList;
  std::function<void(BusinessRecord&)> apply;
};

std::vector<Mutation> mutations() {
  const std::pair<const char*, std::string BusinessRecord::*> kTextFields[] = {
      {"identifier", &BusinessRecord::identifier},
      {"nativeName", &BusinessRecord::nativeName},
      {"nativePath", &BusinessRecord::nativePath},
      {"apkName", &BusinessRecord::apkName},
      {"apkPackage", &BusinessRecord::apkPackage},
      {"apkServiceClass", &BusinessRecord::apkServiceClass},
      {"apkHex64", &BusinessRecord::apkHex64},
      {"apkHex32", &BusinessRecord::apkHex32}};
  const std::pair<const char*, StringList BusinessRecord::*> kListFields[] = {
      {"arguments", &BusinessRecord::arguments}, {"environment", &BusinessRecord::environment}};
  std::vector<Mutation> out;
  for (const auto& field : kTextFields) {
    for (const std::string& value : textValues()) {
      out.push_back({field.first, false,
                     [member = field.second, value](BusinessRecord& r) { r.*member = value; }});
    }
  }
  for (const auto& field : kListFields) {
    for (const StringList& value : listValues()) {
      out.push_back({field.first, true,
                     [member = field.second, value](BusinessRecord& r) { r.*member = value; }});
    }
  }
  return out;
}

// Every single and every pair of field changes of both sample records, and of each sample
// turned into the other kind: the diagnosis agrees with validation throughout, and a single
// change from a valid record is blamed on the changed field alone.
TEST(DiagnoseBusinessRecordTest, AgreesWithValidationOverFieldChanges) {
  const std::vector<Mutation> all = mutations();
  const auto otherKind = [](BusinessRecord record) {
    record.apkService = !record.apkService;
    return record;
  };
  const BusinessRecord bases[] = {sampleNativeRecord(), sampleApkServiceRecord(),
                                  otherKind(sampleNativeRecord()),
                                  otherKind(sampleApkServiceRecord())};
  std::size_t checked = 0;
  std::size_t invalid = 0;
  for (const BusinessRecord& base : bases) {
    const bool baseValid = validateBusinessRecord(base, nullptr);
    for (const Mutation& first : all) {
      BusinessRecord once = base;
      first.apply(once);
      SCOPED_TRACE(first.field);
      expectAgreement(once);
      if (baseValid) {
        for (const RuleViolation& violation : diagnoseBusinessRecord(once)) {
          EXPECT_TRUE(violation.field == first.field || (first.isList && violation.field.empty()))
              << violation.field;
        }
      }
      ++checked;
      if (!baseValid) continue;  // pairs from the two valid samples only
      for (const Mutation& second : all) {
        if (second.field <= first.field) continue;
        BusinessRecord twice = once;
        second.apply(twice);
        if (!expectAgreement(twice)) ++invalid;
        if (::testing::Test::HasFailure()) return;
        ++checked;
      }
    }
  }
  // Both verdicts occur often, so the sweep tests agreement and not one constant answer.
  EXPECT_GT(checked, 50000u);
  EXPECT_GT(invalid, checked / 2);
  EXPECT_LT(invalid, checked);
}

BusinessRecord nativeRecord(std::string identifier, std::string name, std::string path) {
  BusinessRecord record = sampleNativeRecord();
  record.identifier = std::move(identifier);
  record.nativeName = std::move(name);
  record.nativePath = std::move(path);
  return record;
}

BusinessRecord apkRecord(std::string identifier, std::string package) {
  BusinessRecord record = sampleApkServiceRecord();
  record.identifier = std::move(identifier);
  record.apkPackage = std::move(package);
  return record;
}

bool failsOnDuplicate(const std::vector<BusinessRecord>& records) {
  std::string errorText;
  return !checkDuplicateIdentities(records, &errorText) && errorText == testing::kDuplicateMessage;
}

void expectDuplicateAgreement(const std::vector<BusinessRecord>& records) {
  const std::optional<DuplicateIdentity> duplicate = findDuplicateIdentity(records);
  ASSERT_EQ(duplicate.has_value(), failsOnDuplicate(records));
  if (!duplicate) return;
  ASSERT_LT(duplicate->earlier, duplicate->later);
  ASSERT_LT(duplicate->later, records.size());
  // The check passes on the records before the later one and fails once it is added.
  const std::vector<BusinessRecord> before(
      records.begin(), records.begin() + static_cast<std::ptrdiff_t>(duplicate->later));
  EXPECT_TRUE(checkDuplicateIdentities(before, nullptr));
  const auto keyOf = [&duplicate](const BusinessRecord& record) -> std::string {
    switch (duplicate->identity) {
      case IdentityKind::Identifier:
        return record.identifier;
      case IdentityKind::Name:
        return record.apkService ? record.apkPackage : record.nativeName;
      case IdentityKind::ProgramFileName:
        return std::string(programFileName(record.nativePath));
    }
    return "";
  };
  const BusinessRecord& earlier = records[duplicate->earlier];
  EXPECT_TRUE(earlier.active);
  EXPECT_EQ(keyOf(earlier), duplicate->value);
  EXPECT_EQ(keyOf(records[duplicate->later]), duplicate->value);
  if (duplicate->identity == IdentityKind::ProgramFileName) {
    EXPECT_FALSE(earlier.apkService);
  }
}

TEST(FindDuplicateIdentityTest, AgreesWithEveryDuplicateCase) {
  for (const testing::DuplicateCase& c : testing::duplicateIdentityCases()) {
    SCOPED_TRACE(c.name);
    expectDuplicateAgreement(c.records);
  }
}

TEST(FindDuplicateIdentityTest, NamesSlotsIdentityAndValue) {
  BusinessRecord inactiveCopy = nativeRecord("one", "a", "bin/a");
  inactiveCopy.active = false;
  const BusinessRecord invalid = nativeRecord("bad", "bad", "/abs");
  using Kind = IdentityKind;
  const struct {
    const char* name;
    std::vector<BusinessRecord> records;
    std::optional<DuplicateIdentity> expected;
  } kCases[] = {
      {"identifier",
       {nativeRecord("one", "a", "bin/a"), apkRecord("one", "b.c.d")},
       DuplicateIdentity{0, 1, Kind::Identifier, "one"}},
      {"native name and APK package",
       {nativeRecord("one", "x.y.z", "bin/a"), apkRecord("two", "x.y.z")},
       DuplicateIdentity{0, 1, Kind::Name, "x.y.z"}},
      {"program file name",
       {nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "tools/worker")},
       DuplicateIdentity{0, 1, Kind::ProgramFileName, "worker"}},
      {"the name is tested before the identifier",
       {nativeRecord("one", "a", "bin/a"), nativeRecord("one", "a", "bin/b")},
       DuplicateIdentity{0, 1, Kind::Name, "a"}},
      {"the file name is tested before the identifier",
       {nativeRecord("one", "a", "bin/a"), nativeRecord("one", "b", "sbin/a")},
       DuplicateIdentity{0, 1, Kind::ProgramFileName, "a"}},
      {"the earlier holder, past an inactive copy and another record",
       {nativeRecord("one", "a", "bin/a"), inactiveCopy, nativeRecord("two", "b", "bin/b"),
        nativeRecord("three", "c", "lib/a")},
       DuplicateIdentity{0, 3, Kind::ProgramFileName, "a"}},
      {"name of one record, identifier of another",
       {nativeRecord("one", "a", "bin/a"), nativeRecord("two", "b", "bin/b"),
        nativeRecord("two", "a", "bin/c")},
       DuplicateIdentity{0, 2, Kind::Name, "a"}},
      {"an invalid record first",
       {nativeRecord("one", "a", "bin/a"), invalid, nativeRecord("one", "c", "bin/c")},
       std::nullopt},
      {"a duplicate first",
       {nativeRecord("one", "a", "bin/a"), nativeRecord("one", "c", "bin/c"), invalid},
       DuplicateIdentity{0, 1, Kind::Identifier, "one"}},
      {"no duplicate", {nativeRecord("one", "a", "bin/a"), inactiveCopy}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findDuplicateIdentity(c.records), c.expected);
    expectDuplicateAgreement(c.records);
  }
}

// Random lists over a few colliding keys, with inactive and invalid records among them.
TEST(FindDuplicateIdentityTest, AgreesWithCheckOnRandomLists) {
  std::vector<BusinessRecord> pool;
  for (const char* identifier : {"a", "b", "c"}) {
    for (const char* name : {"n", "m", "x.y.z"}) {
      for (const char* path : {"bin/w", "lib/w", "v"})
        pool.push_back(nativeRecord(identifier, name, path));
    }
    for (const char* package : {"x.y.z", "p.q.r"}) pool.push_back(apkRecord(identifier, package));
  }
  pool.push_back(testing::inactiveRecord());
  pool.push_back(nativeRecord("bad", "bad", "/abs"));
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 6);
  std::size_t duplicates = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<BusinessRecord> records(length(random));
    for (BusinessRecord& record : records) record = pool[pick(random)];
    expectDuplicateAgreement(records);
    if (::testing::Test::HasFailure()) return;
    if (findDuplicateIdentity(records)) ++duplicates;
  }
  EXPECT_GT(duplicates, 500u);
  EXPECT_LT(duplicates, 2500u);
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
      {StringList{std::string(300, 'a')},
       "[\"" + std::string(32, 'a') + "..." + std::string(12, 'a') + "\" (300 bytes)]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quoteFieldValue(c.value), c.quoted);
  }
}

// The first violation of |record|, rendered.
std::string firstLine(std::size_t slot, const BusinessRecord& record,
                      std::optional<std::size_t> manifestIndex) {
  std::vector<RuleViolation> violations = diagnoseBusinessRecord(record);
  if (violations.empty()) violations = diagnoseInactiveRecord(record);
  return violations.empty() ? "no violation"
                            : formatRuleViolation(slot, record, violations.front(), manifestIndex);
}

TEST(FormatRuleViolationTest, Lines) {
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
    r.environment = {"A=" + std::string(250, 'x'), "B="};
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
  const std::string rules[] = {violations[0].rule, violations[1].rule, violations[2].rule};
  const std::string expected = "slot 2 (svc): records[1].nativeName \"a,b\": " + rules[0] +
                               "; records[1].nativePath \"bin//a\": " + rules[1] +
                               "; records[1].environment[0] \"=1\", records[1].environment[2] "
                               "\"B\", records[1].environment[3] \"\" (and 2 more entries): " +
                               rules[2];
  EXPECT_EQ(line, expected);
  EXPECT_EQ(formatRuleViolations(2, record, std::span(violations).first(1), 1),
            formatRuleViolation(2, record, violations[0], 1));

  // Fields of one rule in a row share it, also across steps, and an inactive record's empty
  // fields show their values.
  BusinessRecord inactive = testing::inactiveRecord();
  inactive.identifier = "old";
  const std::vector<std::string> named = {"arguments", "apkName"};
  const std::vector<RuleViolation> held = diagnoseInactiveRecord(inactive, named);
  EXPECT_EQ(formatRuleViolations(4, inactive, held),
            "slot 4 (old): identifier \"old\", apkName \"\", arguments []: " + held[0].rule);
  const BusinessRecord twoTokens = changed(sampleNativeRecord(), [](BusinessRecord& r) {
    r.identifier = "a b";
    r.nativeName = "..";
  });
  const std::vector<RuleViolation> tokens = diagnoseBusinessRecord(twoTokens);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(formatRuleViolations(0, twoTokens, tokens),
            "slot 0: identifier \"a b\", nativeName \"..\": " + tokens[0].rule);
}

TEST(FormatDuplicateIdentityTest, Lines) {
  const struct {
    std::vector<BusinessRecord> records;
    std::optional<std::size_t> earlierIndex;
    std::optional<std::size_t> laterIndex;
    std::string line;
  } kCases[] = {
      {{nativeRecord("sync-worker", "a", "bin/a"), apkRecord("sync-worker", "b.c.d")},
       0,
       1,
       "slot 1 (sync-worker): records[1].identifier \"sync-worker\" is also the identifier of "
       "slot 0 (records[0].identifier): identifiers must differ between active records; change "
       "one of the two or deactivate one"},
      {{nativeRecord("one", "x.y.z", "bin/a"), apkRecord("two", "x.y.z")},
       0,
       1,
       "slot 1 (two): records[1].apkPackage \"x.y.z\" is also the name of slot 0 (one), its "
       "records[0].nativeName: names (nativeName and apkPackage, the two kinds together) must "
       "differ between active records; change one of the two or deactivate one"},
      {{nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "tools/worker")},
       std::nullopt,
       std::nullopt,
       "slot 1 (two): nativePath \"tools/worker\" ends in the program file name \"worker\", as "
       "does slot 0 (one), its nativePath \"bin/worker\": the last segments of nativePath must "
       "differ between active native records; change one of the two or deactivate one"},
  };
  for (const auto& c : kCases) {
    const std::optional<DuplicateIdentity> duplicate = findDuplicateIdentity(c.records);
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(formatDuplicateIdentity(c.records, *duplicate, c.earlierIndex, c.laterIndex), c.line);
  }
}

}  // namespace
}  // namespace business
