// The operator's diagnosis of a record, which must agree with validation on every case.

#include "validation/record_diagnosis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/support/enum_printing.h"
#include "tests/support/record_fixtures.h"
#include "tests/validation/validation_cases.h"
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
    case RecordRuleStep::None:
    case RecordRuleStep::InactiveRecord:
      break;
  }
  return "no message of validateBusinessRecord";
}

// Whether a violation of |rule| may be reported under |step|: each rule belongs to the steps
// whose tests use it, so a violation filed under the wrong step would give the wrong verdict.
bool ruleBelongsToStep(FieldRule rule, RecordRuleStep step) {
  using Step = RecordRuleStep;
  // NameToken serves three steps because identifier, nativeName and apkName are all tested with
  // it. A new rule needs a case here, or it falls through to false and every violation of it fails
  // the test.
  switch (rule) {
    case FieldRule::NameToken:
      return step == Step::Identifier || step == Step::NativeIdentity ||
             step == Step::ApkServiceIdentity;
    case FieldRule::RelativePath:
    case FieldRule::NotNativeField:
      return step == Step::NativeIdentity;
    case FieldRule::PackageName:
    case FieldRule::ServiceClassName:
    case FieldRule::Hex64:
    case FieldRule::Hex32:
    case FieldRule::NotApkServiceField:
      return step == Step::ApkServiceIdentity;
    // Only native records have this rule. An APK service accepts the entry "FOO", which has no
    // equals sign, and its bad entries are filed as ListEntry under the capacity step.
    case FieldRule::EnvironmentEntry:
      return step == Step::NativeEnvironment;
    case FieldRule::ListEntryCount:
    case FieldRule::ListEntry:
      return step == Step::NativeCapacity || step == Step::ApkServiceCapacity;
    case FieldRule::NativeListCapacity:
      return step == Step::NativeCapacity;
    case FieldRule::ApkServiceListCapacity:
      return step == Step::ApkServiceCapacity;
    case FieldRule::InactiveRecordField:
      return step == Step::InactiveRecord;
  }
  return false;
}

// These two rules concern the encoded size of whole lists, and they alone must come with a nonzero
// encodedSize.
bool isCapacityRule(FieldRule rule) {
  return rule == FieldRule::NativeListCapacity || rule == FieldRule::ApkServiceListCapacity;
}

// The diagnosis is empty exactly when the record is valid, names the library's failing step
// first, keeps to the step order, and files every rule under a step that tests it. Returns the
// verdict.
bool expectAgreement(const BusinessRecord& record) {
  std::string errorText;
  const bool valid = validateBusinessRecord(record, &errorText);
  const RecordRuleStep failedStep = findBrokenRule(record);
  const std::vector<RuleViolation> violations = diagnoseBusinessRecord(record);
  EXPECT_EQ(violations.empty(), valid);
  if (valid) {
    EXPECT_EQ(failedStep, RecordRuleStep::None);
  } else if (!violations.empty()) {
    EXPECT_EQ(libraryMessage(violations.front().step), errorText);
    EXPECT_EQ(failedStep, violations.front().step);
  }
  EXPECT_TRUE(std::is_sorted(
      violations.begin(), violations.end(),
      [](const RuleViolation& a, const RuleViolation& b) { return a.step < b.step; }));
  for (const RuleViolation& violation : violations) {
    EXPECT_NE(violation.step, RecordRuleStep::InactiveRecord);
    EXPECT_TRUE(ruleBelongsToStep(violation.rule, violation.step))
        << static_cast<int>(violation.rule) << " under step " << static_cast<int>(violation.step);
    EXPECT_EQ(violation.encodedSize != 0, isCapacityRule(violation.rule));
  }
  return valid;
}

// Only agreement is tested here, so the returned verdict and the message expected by each case are
// not used.
TEST(DiagnoseBusinessRecordTest, AgreesWithEveryValidationCase) {
  for (const auto& cases :
       {testing::nativeValidationCases(), testing::apkServiceValidationCases()}) {
    for (const testing::ValidationCase& c : cases) {
      SCOPED_TRACE(c.name);
      expectAgreement(c.record);
    }
  }
}

// Takes the record by value and returns the altered copy, so a table row can state just its
// difference from a valid sample.
template <typename Change>
BusinessRecord changed(BusinessRecord record, Change change) {
  change(record);
  return record;
}

// One row of the expected diagnosis. The entry is an index into a list field and stays empty when
// the rule concerns the whole field; the field is "" when the rule concerns both lists together.
struct Expected {
  RecordRuleStep step;
  FieldRule rule;
  std::string field;
  std::optional<std::size_t> entry = std::nullopt;
  std::size_t encodedSize = 0;  // for the capacity rules
};

TEST(DiagnoseBusinessRecordTest, NamesEveryBrokenRule) {
  using Step = RecordRuleStep;
  using Rule = FieldRule;
  // Declared ahead of the table because a lambda in it captures this string by reference and runs
  // while the table is being built.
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
                 // The bad path would break a rule in an active record. Here the diagnosis is
                 // empty, as validation passes inactive records.
                 r.active = false;
                 r.nativePath = "/x";
               }),
       {}},
      {"identifier",
       changed(sampleNativeRecord(), [](BusinessRecord& r) { r.identifier = "a b"; }),
       {{Step::Identifier, Rule::NameToken, "identifier"}}},
      {"absolute path",
       changed(sampleNativeRecord(), [](BusinessRecord& r) { r.nativePath = "/bin/a"; }),
       {{Step::NativeIdentity, Rule::RelativePath, "nativePath"}}},
      {"every step of a native record",
       changed(sampleNativeRecord(),
               [&](BusinessRecord& r) {
                 // Each step of a native record is broken at once, which shows that the diagnosis
                 // goes on after the first failing step.
                 r.identifier = "..";
                 r.nativeName = "a,b";
                 // The value is well formed, but a native record may not hold this field at all.
                 r.apkHex64 = hex64;
                 // The good entry at 0 shows that violations give positions in the list, here 1
                 // and 2, and not a running count of faults.
                 r.environment = {"A=1", "NOEQUALS", ""};
                 // Entry 0 is too long and entry 2 is a single NUL byte, with a good entry between
                 // them. No joint capacity violation is expected beside these entry faults.
                 r.arguments = testing::listOf({std::string(256, 'x'), "ok", std::string(1, '\0')});
               }),
       {{Step::Identifier, Rule::NameToken, "identifier"},
        {Step::NativeIdentity, Rule::NameToken, "nativeName"},
        {Step::NativeIdentity, Rule::NotNativeField, "apkHex64"},
        {Step::NativeEnvironment, Rule::EnvironmentEntry, "environment", 1},
        {Step::NativeEnvironment, Rule::EnvironmentEntry, "environment", 2},
        {Step::NativeCapacity, Rule::ListEntry, "arguments", 0},
        {Step::NativeCapacity, Rule::ListEntry, "arguments", 2}}},
      {"environment entry too long for the slot is named once",
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) {
                 // The entry has 2 + 254 = 256 characters. It already fails the environment step,
                 // so the capacity step must not report it again as a ListEntry.
                 r.environment = testing::listOf({"A=" + std::string(254, 'x')});
               }),
       {{Step::NativeEnvironment, Rule::EnvironmentEntry, "environment", 0}}},
      {"65 arguments and 65 environment entries",
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) {
                 // Both counts are reported, but not the joint size, though by the accounting in
                 // the next case the lists would take 132 + 262 = 394 bytes. A list with too many
                 // entries hides the size rule.
                 r.arguments = StringList(65);
                 r.environment = StringList(65, "A=");
               }),
       {{Step::NativeCapacity, Rule::ListEntryCount, "arguments"},
        {Step::NativeCapacity, Rule::ListEntryCount, "environment"}}},
      {"lists together over the slot",
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) {
                 // The expected sizes fit two bytes for each list and two for each entry: 4 for
                 // the lists, 6 for three entries and 1 + 252 + 2 characters give 265.
                 r.arguments = {"x"};
                 r.environment = testing::listOf({"A=" + std::string(250, 'x'), "B="});
               }),
       {{Step::NativeCapacity, Rule::NativeListCapacity, "", std::nullopt, 265}}},
      {"lists together at the slot's capacity",
       changed(sampleNativeRecord(),
               [](BusinessRecord& r) {
                 // By the same count, 4 + 4 + 254 + 2 = 264 bytes, one less than the case above,
                 // and the record is valid. An empty list still takes its two bytes.
                 r.arguments = {};
                 r.environment = testing::listOf({"A=" + std::string(252, 'x'), "B="});
               }),
       {}},
      {"every identity rule of an APK service record",
       changed(sampleApkServiceRecord(),
               [](BusinessRecord& r) {
                 // Harmless values are enough for the first three fields, since an APK service
                 // record must leave them empty. The other five break the form of their own field:
                 // the sample's com.example.push passes where abc.def fails, and hex digits must
                 // be lower case and of the exact length.
                 r.nativeName = "a";
                 r.nativePath = "a";
                 r.arguments = {"x"};
                 r.apkName.clear();
                 r.apkPackage = "abc.def";
                 r.apkServiceClass = "Main";
                 r.apkHex64 = std::string(64, 'A');
                 r.apkHex32 = std::string(33, 'a');
               }),
       {{Step::ApkServiceIdentity, Rule::NotApkServiceField, "nativeName"},
        {Step::ApkServiceIdentity, Rule::NotApkServiceField, "nativePath"},
        {Step::ApkServiceIdentity, Rule::NotApkServiceField, "arguments"},
        {Step::ApkServiceIdentity, Rule::NameToken, "apkName"},
        {Step::ApkServiceIdentity, Rule::PackageName, "apkPackage"},
        {Step::ApkServiceIdentity, Rule::ServiceClassName, "apkServiceClass"},
        {Step::ApkServiceIdentity, Rule::Hex64, "apkHex64"},
        {Step::ApkServiceIdentity, Rule::Hex32, "apkHex32"}}},
      {"APK service environment entries",
       changed(sampleApkServiceRecord(),
               [](BusinessRecord& r) {
                 // "FOO" is accepted, so the violations start at entry 1. The explicit length 3
                 // keeps the NUL byte in the second string, which would otherwise end at "A=".
                 r.environment =
                     testing::listOf({"FOO", std::string("A=\0", 3), std::string(256, 'e')});
               }),
       {{Step::ApkServiceCapacity, Rule::ListEntry, "environment", 1},
        {Step::ApkServiceCapacity, Rule::ListEntry, "environment", 2}}},
      {"65 APK service environment entries",
       changed(sampleApkServiceRecord(), [](BusinessRecord& r) { r.environment = StringList(65); }),
       {{Step::ApkServiceCapacity, Rule::ListEntryCount, "environment"}}},
      {"APK service environment over the slot",
       changed(sampleApkServiceRecord(),
               [](BusinessRecord& r) { r.environment = testing::listOf({std::string(131, 'e')}); }),
       {{Step::ApkServiceCapacity, Rule::ApkServiceListCapacity, "environment", std::nullopt,
         135}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Agreement with validation is checked first, then the exact list, so a wrong row in the table
    // can be told from a disagreement between the two functions.
    expectAgreement(c.record);
    const std::vector<RuleViolation> violations = diagnoseBusinessRecord(c.record);
    // Stops the test on a size mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(violations.size(), c.expected.size());
    for (std::size_t i = 0; i < violations.size(); ++i) {
      SCOPED_TRACE(c.expected[i].field);
      EXPECT_EQ(violations[i].step, c.expected[i].step);
      EXPECT_EQ(violations[i].rule, c.expected[i].rule);
      EXPECT_EQ(violations[i].field, c.expected[i].field);
      EXPECT_EQ(violations[i].entry, c.expected[i].entry);
      EXPECT_EQ(violations[i].encodedSize, c.expected[i].encodedSize);
    }
  }
}

TEST(DiagnoseBusinessRecordTest, ViolationHoldsTheOffendingValue) {
  const BusinessRecord record = changed(sampleNativeRecord(), [](BusinessRecord& r) {
    // Three faults in three different steps, so the order of the violations is fixed: path,
    // environment entry, argument count.
    r.nativePath = "/bin/a";
    r.environment = {"A=1", "NOEQUALS"};
    r.arguments = StringList(65, "x");
  });
  const std::vector<RuleViolation> violations = diagnoseBusinessRecord(record);
  ASSERT_EQ(violations.size(), 3u);
  // The value is as wide as the fault: the text of a bad field, the single bad entry of a list, or
  // the whole list when its length is wrong.
  EXPECT_EQ(violations[0].value, FieldValue(std::string("/bin/a")));
  EXPECT_EQ(violations[1].value, FieldValue(std::string("NOEQUALS")));
  EXPECT_EQ(violations[2].value, FieldValue(record.arguments));

  // The joint size of a native record's two lists belongs to no one field.
  const BusinessRecord overfull = changed(sampleNativeRecord(), [](BusinessRecord& r) {
    r.arguments = {"x"};
    r.environment = testing::listOf({"A=" + std::string(250, 'x'), "B="});
  });
  const std::vector<RuleViolation> whole = diagnoseBusinessRecord(overfull);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].value, FieldValue(std::monostate{}));
}

TEST(DiagnoseInactiveRecordTest, ListsEveryFieldStillHeld) {
  // A generation and an APK service flag do not count as fields still held.
  EXPECT_TRUE(diagnoseInactiveRecord(testing::inactiveRecord(4, true)).empty());
  EXPECT_TRUE(diagnoseInactiveRecord(sampleNativeRecord()).empty()) << "active records";

  BusinessRecord record = sampleNativeRecord();
  record.active = false;
  // The field belongs to the other kind of record and is too short to be valid, yet it is listed
  // like the rest: holding a value is what counts. The cleared environment must drop out.
  record.apkHex32 = "00";
  record.environment.clear();
  const std::vector<RuleViolation> violations = diagnoseInactiveRecord(record);
  std::vector<std::string> fields;
  for (const RuleViolation& violation : violations) {
    EXPECT_EQ(violation.step, RecordRuleStep::InactiveRecord);
    EXPECT_EQ(violation.rule, FieldRule::InactiveRecordField);
    fields.push_back(violation.field);
  }
  // The lists come after the text fields, so apkHex32 stands before arguments.
  EXPECT_EQ(fields, (std::vector<std::string>{"identifier", "nativeName", "nativePath", "apkHex32",
                                              "arguments"}));
  EXPECT_EQ(violations[4].value, FieldValue(StringList{"-q"}));
  EXPECT_TRUE(diagnoseBusinessRecord(record).empty()) << "validation accepts it all the same";

  // Fields that the source names are listed even when empty, in the record's order.
  const std::vector<std::string> named = {"environment", "apkName", "identifier"};
  // The names are given out of order and identifier is also still held. The result keeps the
  // record's order, lists identifier once, and adds the empty apkName and environment.
  fields.clear();
  for (const RuleViolation& violation : diagnoseInactiveRecord(record, named)) {
    fields.push_back(violation.field);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"identifier", "nativeName", "nativePath", "apkName",
                                              "apkHex32", "arguments", "environment"}));
  // Naming fields does not make an active record produce violations.
  EXPECT_TRUE(diagnoseInactiveRecord(sampleNativeRecord(), named).empty());
}

// Values for every rule's edges, from the rule tests.
std::vector<std::string> textValues() {
  // Four parts of 31 characters and three slashes make 127. The list also holds this path with one
  // more character, 128, to try both sides of a length limit.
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

// Lists around the limits on entry count, entry length and encoded size. With arguments empty, the
// 252 entry gives a native record 264 bytes, which fit, and the 253 entry gives 265, which do not.
// The 131 entry takes 135 bytes in an APK service record, which is too many; the 130 entry is one
// byte shorter.
std::vector<StringList> listValues() {
  return {{},
          {"-q"},
          {""},
          {"A=1", "B="},
          {"=x"},
          {"A"},
          StringList(64),
          StringList(65),
          testing::listOf({std::string(256, 'x')}),
          testing::listOf({"A=" + std::string(252, 'x'), "B="}),
          testing::listOf({"A=" + std::string(253, 'x'), "B="}),
          testing::listOf({std::string("A=\0", 3)}),
          testing::listOf({std::string(130, 'e')}),
          testing::listOf({std::string(131, 'e')})};
}

// One change to one field. The field name tells the sweep whom to blame, and isList marks the
// changes that can also break the joint size of both lists.
struct Mutation {
  std::string field;
  bool isList;
  std::function<void(BusinessRecord&)> apply;
};

std::vector<Mutation> mutations() {
  // Pointers to members let one loop assign any text field; the lists need their own table because
  // their type differs.
  const std::pair<const char*, RecordString BusinessRecord::*> kTextFields[] = {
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
      // The value and the member pointer are captured by copy, because the mutation outlives the
      // loop and the temporary list of values.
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
  // Eight text fields with 30 values and two lists with 14 give 240 + 28 = 268 mutations.
  return out;
}

// Every single and every pair of field changes of both sample records, and of each sample
// turned into the other kind: the diagnosis agrees with validation throughout, and a single
// change from a valid record is blamed on the changed field alone.
TEST(DiagnoseBusinessRecordTest, AgreesWithValidationOverFieldChanges) {
  const std::vector<Mutation> all = mutations();
  // Flips the kind and leaves the fields as they were, so the result is invalid: it holds fields
  // of the other kind.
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
      // Blame can be tested only from a valid base. An invalid one has violations in fields that
      // the mutation did not touch.
      if (baseValid) {
        for (const RuleViolation& violation : diagnoseBusinessRecord(once)) {
          // A changed list may also push the joint size over the limit, and that violation has an
          // empty field name.
          EXPECT_TRUE(violation.field == first.field || (first.isList && violation.field.empty()))
              << violation.field;
        }
      }
      ++checked;
      if (!baseValid) continue;  // pairs from the two valid samples only
      for (const Mutation& second : all) {
        // Skips changes to the same field, where the second would overwrite the first, and takes
        // each pair of fields once, in alphabetical order. The order of application does not
        // matter, since the fields differ.
        if (second.field <= first.field) continue;
        BusinessRecord twice = once;
        second.apply(twice);
        if (!expectAgreement(twice)) ++invalid;
        // Stops at the first disagreement instead of repeating it over tens of thousands of pairs.
        if (::testing::Test::HasFailure()) return;
        ++checked;
      }
    }
  }
  // Both verdicts occur often, so the sweep tests agreement and not one constant answer.
  EXPECT_GT(checked, 50000u);
  // The sweep makes 4 * 268 = 1072 single changes and 2 * 32116 = 64232 pairs, 65304 checks in
  // all. Only invalid pairs are counted in invalid, so more than 32652 of them must fail.
  EXPECT_GT(invalid, checked / 2);
  EXPECT_LT(invalid, checked);
}

}  // namespace
}  // namespace business
