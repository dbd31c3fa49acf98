/*
 * Builds the tables of records and expected verdicts that the validation tests run. A row starts
 * from a sample record that is itself accepted and changes only the fields it is about, so the
 * expected message can be traced to that change. Rows with several faults fix the order of the
 * checks, since only the message of the first failing check is reported. The duplicate table holds
 * lists instead of single records, and there the position of a record in the list matters too.
 */
#include "tests/validation/validation_cases.h"

#include <utility>

#include "tests/support/record_fixtures.h"

namespace business::testing {
namespace {

// Being at namespace scope, these can be used in the lambdas below without a capture.
const std::string k31(31, 'a');
const std::string k32(32, 'a');

// The change is applied to a local record that is then returned, so one row cannot affect another.
template <typename Change>
BusinessRecord native(Change change) {
  BusinessRecord record = sampleNativeRecord();
  change(record);
  return record;
}

template <typename Change>
BusinessRecord apk(Change change) {
  BusinessRecord record = sampleApkServiceRecord();
  change(record);
  return record;
}

}  // namespace

// Two records made here differ only in the three replaced fields. The rest stays equal to the
// sample, which lets the duplicate rows show that sharing those other fields is no conflict.
BusinessRecord nativeRecord(std::string identifier, std::string name, std::string path) {
  BusinessRecord record = testing::sampleNativeRecord();
  record.identifier = std::move(identifier);
  record.nativeName = std::move(name);
  record.nativePath = std::move(path);
  return record;
}

// The service class and hex values stay those of the sample, so two records made here share them.
BusinessRecord apkRecord(std::string identifier, std::string package) {
  BusinessRecord record = testing::sampleApkServiceRecord();
  record.identifier = std::move(identifier);
  record.apkPackage = std::move(package);
  return record;
}

std::vector<ValidationCase> nativeValidationCases() {
  return {
      {"sample", sampleNativeRecord(), nullptr},
      {"inactive with invalid fields", native([](BusinessRecord& r) {
         // An inactive record is accepted although its identifier is empty and its path absolute:
         // the field rules apply to active records only.
         r.active = false;
         r.identifier.clear();
         r.nativePath = "/x";
       }),
       nullptr},
      {"identifier of 31 bytes", native([](BusinessRecord& r) { r.identifier = k31; }), nullptr},
      {"identifier of 32 bytes", native([](BusinessRecord& r) { r.identifier = k32; }),
       kIdentifierMessage},
      {"identifier with a space", native([](BusinessRecord& r) { r.identifier = "a b"; }),
       kIdentifierMessage},
      {"bad identifier wins over everything", native([](BusinessRecord& r) {
         // Identifier, name and environment are all wrong here, and the identifier's message must
         // be the one reported.
         r.identifier = "..";
         r.nativeName.clear();
         r.environment = {"=x"};
       }),
       kIdentifierMessage},
      {"bad name", native([](BusinessRecord& r) { r.nativeName = "a,b"; }), kNativeIdentityMessage},
      {"bad path", native([](BusinessRecord& r) { r.nativePath = "bin/../a"; }),
       kNativeIdentityMessage},
      {"APK field filled", native([](BusinessRecord& r) { r.apkHex64 = std::string(64, 'a'); }),
       kNativeIdentityMessage},
      {"identity comes before environment", native([](BusinessRecord& r) {
         // Both the name and the environment are wrong; a message about the environment would mean
         // that the checks had changed order.
         r.nativeName = "";
         r.environment = {"NOEQUALS"};
       }),
       kNativeIdentityMessage},
      {"environment without =", native([](BusinessRecord& r) { r.environment = {"A"}; }),
       kEnvironmentMessage},
      {"empty environment entry", native([](BusinessRecord& r) { r.environment = {""}; }),
       kEnvironmentMessage},
      {"environment entry of 256 bytes", native([](BusinessRecord& r) {
         // 2 + 254 = 256 bytes, one more than an entry may have.
         r.environment = testing::listOf({"A=" + std::string(254, 'x')});
       }),
       kEnvironmentMessage},
      {"environment before capacity", native([](BusinessRecord& r) {
         // 65 arguments would be refused for capacity on their own, so this row shows that the
         // environment entries are looked at before the sizes.
         r.arguments = StringList(65);
         r.environment = {"=A"};
       }),
       kEnvironmentMessage},
      {"empty arguments are fine", native([](BusinessRecord& r) {
         // Unlike environment entries, arguments need no "=" and may be empty.
         r.arguments = {"", ""};
       }),
       nullptr},
      {"exactly 264 bytes", native([](BusinessRecord& r) {
         // The size counted is that of both encoded lists. The empty arguments take 2 bytes for
         // their count; the environment takes 2 for its count, 2 + 254 for the first entry and 2 +
         // 2 for the second, which is 262. Together they make 264, the most a native record may
         // use.
         r.arguments.clear();
         r.environment = testing::listOf({"A=" + std::string(252, 'x'), "B="});
       }),
       nullptr},
      {"265 bytes", native([](BusinessRecord& r) {
         // One more byte in the first entry gives 2 + 2 + (2 + 255) + (2 + 2) = 265.
         r.arguments.clear();
         r.environment = testing::listOf({"A=" + std::string(253, 'x'), "B="});
       }),
       kNativeCapacityMessage},
      {"265 bytes across both lists", native([](BusinessRecord& r) {
         r.arguments = {"x"};
         r.environment = testing::listOf({"A=" + std::string(252, 'x'), "B="});
       }),
       kNativeCapacityMessage},
      {"65 empty arguments", native([](BusinessRecord& r) {
         // The encoded size is only 2 + 65 * 2 + 2 = 134 bytes, far below 264, so it is the limit
         // of 64 entries that refuses this record.
         r.arguments = StringList(65);
         r.environment.clear();
       }),
       kNativeCapacityMessage},
      {"64 empty arguments", native([](BusinessRecord& r) {
         r.arguments = StringList(64);
         r.environment.clear();
       }),
       nullptr},
      {"argument of 256 bytes", native([](BusinessRecord& r) {
         // The lists would encode to 2 + 2 + 256 + 2 = 262 bytes and fit, so the refusal comes
         // from the limit of 255 bytes for one entry.
         r.arguments = testing::listOf({std::string(256, 'x')});
         r.environment.clear();
       }),
       kNativeCapacityMessage},
      {"argument with a NUL",
       native([](BusinessRecord& r) { r.arguments = testing::listOf({std::string(1, '\0')}); }),
       kNativeCapacityMessage},
  };
}

// The capacity here is 134 bytes for the encoded environment: 2 for the count, 2 for the length
// and 130 of text fit exactly, and 131 of text do not. 65 empty entries need just 2 + 65 * 2 = 132
// bytes, so that row is refused by the entry count and not by the size.
std::vector<ValidationCase> apkServiceValidationCases() {
  return {
      {"sample", sampleApkServiceRecord(), nullptr},
      {"inactive", apk([](BusinessRecord& r) {
         r.active = false;
         r.apkPackage = "x";
       }),
       nullptr},
      {"bad identifier", apk([](BusinessRecord& r) { r.identifier = ""; }), kIdentifierMessage},
      {"two-segment package", apk([](BusinessRecord& r) { r.apkPackage = "abc.def"; }),
       kApkIdentityMessage},
      {"class without dot", apk([](BusinessRecord& r) { r.apkServiceClass = "Main"; }),
       kApkIdentityMessage},
      {"class of one dot", apk([](BusinessRecord& r) { r.apkServiceClass = "."; }),
       kApkIdentityMessage},
      {"class of two dots", apk([](BusinessRecord& r) { r.apkServiceClass = ".."; }), nullptr},
      {"uppercase hex64", apk([](BusinessRecord& r) { r.apkHex64 = std::string(64, 'A'); }),
       kApkIdentityMessage},
      {"63-digit hex64", apk([](BusinessRecord& r) { r.apkHex64 = std::string(63, 'a'); }),
       kApkIdentityMessage},
      {"65-digit hex64", apk([](BusinessRecord& r) { r.apkHex64 = std::string(65, 'a'); }),
       kApkIdentityMessage},
      {"31-digit hex32", apk([](BusinessRecord& r) { r.apkHex32 = std::string(31, 'a'); }),
       kApkIdentityMessage},
      {"bad name", apk([](BusinessRecord& r) { r.apkName = "."; }), kApkIdentityMessage},
      {"native name filled", apk([](BusinessRecord& r) { r.nativeName = "a"; }),
       kApkIdentityMessage},
      {"native path filled", apk([](BusinessRecord& r) { r.nativePath = "a"; }),
       kApkIdentityMessage},
      {"one argument is identity, not capacity", apk([](BusinessRecord& r) {
         // An APK record may have no arguments, and this is checked as part of its identity. The
         // oversized environment would give the capacity message if the order were reversed.
         r.arguments = {"x"};
         r.environment = StringList(65);
       }),
       kApkIdentityMessage},
      {"environment entries are not held to the native rule", apk([](BusinessRecord& r) {
         // These three entries lack "=", are empty or have no name. A native record would be
         // refused for each of them.
         r.environment = {"FOO", "", "=x"};
       }),
       nullptr},
      {"environment of exactly 134 bytes",
       apk([](BusinessRecord& r) { r.environment = testing::listOf({std::string(130, 'e')}); }),
       nullptr},
      {"environment of 135 bytes",
       apk([](BusinessRecord& r) { r.environment = testing::listOf({std::string(131, 'e')}); }),
       kApkCapacityMessage},
      {"65 empty entries", apk([](BusinessRecord& r) { r.environment = StringList(65); }),
       kApkCapacityMessage},
      {"entry with a NUL",
       apk([](BusinessRecord& r) { r.environment = testing::listOf({std::string("A=\0", 3)}); }),
       kApkCapacityMessage},
  };
}

// Among active records, identifiers must differ, native names and APK packages must differ as one
// common set, and so must the file names that end native paths. Values are compared whole and with
// regard to case, so "worker" and "worker2" or "Alpha" and "alpha" do not clash. An identifier may
// equal another record's name, as the two are separate sets.
std::vector<DuplicateCase> duplicateIdentityCases() {
  // Equal to the active record it is paired with in every field but the active flag, so that flag
  // alone keeps the pair from being a duplicate.
  BusinessRecord inactiveCopy = nativeRecord("one", "one", "bin/one");
  inactiveCopy.active = false;
  // Only the absolute path is wrong, so the message expected for this record is the native
  // identity one.
  BusinessRecord invalid = nativeRecord("bad", "bad", "/abs");
  // In the last two rows the list holds both an invalid record and a duplicate. Whichever is
  // completed first in list order decides the message, so validation and duplicate search must
  // advance together, record by record, not as two passes.
  return {
      {"empty list", {}, nullptr},
      {"inactive records sharing every field", {inactiveRecord(), inactiveRecord()}, nullptr},
      {"distinct records",
       {nativeRecord("one", "one", "bin/one"), apkRecord("two", "com.example.two"),
        nativeRecord("three", "three", "bin/three")},
       nullptr},
      {"repeated identifier",
       {nativeRecord("one", "a", "bin/a"), apkRecord("one", "com.example.b")},
       kDuplicateMessage},
      {"native name equals APK package",
       {nativeRecord("one", "x.y.z", "bin/a"), apkRecord("two", "x.y.z")},
       kDuplicateMessage},
      {"APK package equals native name",
       {apkRecord("two", "x.y.z"), nativeRecord("one", "x.y.z", "bin/a")},
       kDuplicateMessage},
      {"same file name under two directories",
       {nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "tools/worker")},
       kDuplicateMessage},
      {"bare file name against a nested one",
       {nativeRecord("one", "a", "worker"), nativeRecord("two", "b", "tools/worker")},
       kDuplicateMessage},
      {"file name prefix",
       {nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "bin/worker2")},
       nullptr},
      {"directory equals file name",
       {nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "worker/bin")},
       nullptr},
      {"identifiers differing in case",
       {nativeRecord("Alpha", "a", "bin/a"), nativeRecord("alpha", "b", "bin/b")},
       nullptr},
      {"active and inactive copies",
       {nativeRecord("one", "one", "bin/one"), inactiveCopy},
       nullptr},
      {"identifier equal to another's name",
       {nativeRecord("one", "two", "bin/a"), nativeRecord("two", "three", "bin/b")},
       nullptr},
      {"APK records sharing class and hex values",
       {apkRecord("one", "com.example.one"), apkRecord("two", "com.example.two")},
       nullptr},
      {"invalid record first wins over a later duplicate",
       {nativeRecord("one", "a", "bin/a"), invalid, nativeRecord("one", "c", "bin/c")},
       kNativeIdentityMessage},
      {"duplicate first wins over a later invalid record",
       {nativeRecord("one", "a", "bin/a"), nativeRecord("one", "c", "bin/c"), invalid},
       kDuplicateMessage},
  };
}

}  // namespace business::testing
