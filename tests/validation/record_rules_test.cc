#include "validation/record_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/record_fixtures.h"

namespace business {
namespace {

using testing::sampleApkServiceRecord;
using testing::sampleNativeRecord;

constexpr char kIdentifierMessage[] = "business identifier or path is invalid";
constexpr char kNativeIdentityMessage[] = "native business record identity is invalid";
constexpr char kEnvironmentMessage[] = "business environment entry is invalid";
constexpr char kNativeCapacityMessage[] = "business arguments and environment exceed slot capacity";
constexpr char kApkIdentityMessage[] = "APK service record identity is invalid";
constexpr char kApkCapacityMessage[] = "APK service environment exceeds slot capacity";

struct PredicateCase {
  std::string value;
  bool accepted;
};

void checkPredicate(const char* name, const std::function<bool(std::string_view)>& predicate,
                    const std::vector<PredicateCase>& cases) {
  for (const PredicateCase& c : cases) {
    SCOPED_TRACE(std::string(name) + " \"" + c.value + "\"");
    EXPECT_EQ(predicate(c.value), c.accepted);
  }
}

const std::string k31(31, 'a');
const std::string k32(32, 'a');

TEST(RecordRulesTest, NameToken) {
  checkPredicate("name token", isNameToken,
                 {{"...", true},
                  {"-", true},
                  {"Ab+9-z.Y_x", true},
                  {k31, true},
                  {k32, false},
                  {"", false},
                  {".", false},
                  {"..", false},
                  {"a,b", false},
                  {"a b", false},
                  {"a/b", false},
                  {std::string("a\0b", 3), false},
                  {"caf\xc3\xa9", false},
                  {"\xff", false}});
}

TEST(RecordRulesTest, PackageName) {
  checkPredicate("package name", isPackageName,
                 {{"abc.def.ghi", true},
                  {"x.y.z", true},
                  {"a_1.b2.c_", true},
                  {"a.b.c.d", true},
                  {"abc.def", false},
                  {"Abc.def.ghi", false},
                  {"abc.dEf.ghi", false},
                  {"abc.1def.ghi", false},
                  {"abc..ghi", false},
                  {".abc.def.ghi", false},
                  {"abc.def.ghi.", false},
                  {"abc.d-f.ghi", false},
                  {"a.b.\xe9", false},
                  {"a.b." + std::string(27, 'c'), true},  // 31 bytes
                  {"a.b." + std::string(28, 'c'), false},
                  {"", false}});
}

TEST(RecordRulesTest, RelativePath) {
  checkPredicate("relative path", isRelativePath,
                 {{"bin/worker", true},
                  {"worker", true},
                  {"a/b/c/d", true},
                  {"/bin/worker", false},
                  {"bin/", false},
                  {"bin//worker", false},
                  {"bin/../worker", false},
                  {"bin/./worker", false},
                  {"..", false},
                  {"bin\\worker", false},
                  {"bin/" + k32, false},
                  {"bin/" + k31, true},
                  {std::string(31, 'a') + "/" + std::string(31, 'b') + "/" + std::string(31, 'c') +
                       "/" + std::string(31, 'd'),
                   true},  // 127 bytes
                  {std::string(31, 'a') + "/" + std::string(31, 'b') + "/" + std::string(31, 'c') +
                       "/" + std::string(31, 'd') + "e",
                   false},  // 128 bytes, every segment still valid
                  {"", false}});
}

TEST(RecordRulesTest, ServiceClassName) {
  checkPredicate("service class name", isServiceClassName,
                 {{".Main$Worker", true},
                  {"..", true},
                  {".a.b.", true},
                  {".x_9", true},
                  {".", false},
                  {"Main", false},
                  {".Main-Worker", false},
                  {".Main Worker", false},
                  {".\xc3\xa9", false},
                  {"." + std::string(126, 'a'), true},
                  {"." + std::string(127, 'a'), false}});
}

TEST(RecordRulesTest, EnvironmentEntry) {
  checkPredicate("environment entry", isEnvironmentEntry,
                 {{"A=", true},
                  {"A=B=D", true},
                  {"\xff=\x01", true},
                  {"A=" + std::string(253, 'x'), true},  // 255 bytes
                  {"A=" + std::string(254, 'x'), false},
                  {"=A", false},
                  {"A", false},
                  {"", false},
                  {std::string("A=\0", 3), false},
                  {std::string("\0A=", 3), false}});
}

TEST(RecordRulesTest, LowerHex) {
  const std::string hex64(64, 'f');
  EXPECT_TRUE(isLowerHex(hex64, 64));
  EXPECT_TRUE(isLowerHex("0123456789abcdef", 16));
  EXPECT_FALSE(isLowerHex("0123456789ABCDEF", 16));
  EXPECT_FALSE(isLowerHex(std::string(63, 'a'), 64));
  EXPECT_FALSE(isLowerHex(std::string(65, 'a'), 64));
  EXPECT_FALSE(isLowerHex("g", 1));
  EXPECT_TRUE(isLowerHex("", 0));
}

TEST(RecordRulesTest, EncodeStringList) {
  Bytes out = {9};
  ASSERT_TRUE(encodeStringList({"ab", ""}, &out));
  EXPECT_EQ(out, (Bytes{0, 2, 0, 2, 'a', 'b', 0, 0}));
  ASSERT_TRUE(encodeStringList({}, &out));
  EXPECT_EQ(out, (Bytes{0, 0}));

  out = {9};
  EXPECT_FALSE(encodeStringList(StringList(65), &out));
  EXPECT_EQ(out, Bytes{9}) << "a list over 64 entries leaves the output untouched";
  EXPECT_TRUE(encodeStringList(StringList(64), &out));
  EXPECT_EQ(out.size(), 130u);
  EXPECT_FALSE(encodeStringList({"ok", std::string(256, 'x')}, &out));
  EXPECT_FALSE(encodeStringList({std::string("a\0", 2)}, &out));
  EXPECT_TRUE(encodeStringList({std::string(255, 'x')}, &out));
}

struct ValidationCase {
  const char* name;
  BusinessRecord record;
  const char* message;  // nullptr: accepted
};

void checkValidation(const std::vector<ValidationCase>& cases) {
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errorText = "stale message";
    const bool valid = validateBusinessRecord(c.record, &errorText);
    EXPECT_EQ(valid, c.message == nullptr);
    EXPECT_EQ(errorText, c.message == nullptr ? "stale message" : c.message);
    EXPECT_EQ(validateBusinessRecord(c.record, nullptr), valid);
  }
}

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

TEST(ValidateBusinessRecordTest, NativeRecords) {
  checkValidation({
      {"sample", sampleNativeRecord(), nullptr},
      {"inactive with invalid fields", native([](BusinessRecord& r) {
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
         r.nativeName = "";
         r.environment = {"NOEQUALS"};
       }),
       kNativeIdentityMessage},
      {"environment without =", native([](BusinessRecord& r) { r.environment = {"A"}; }),
       kEnvironmentMessage},
      {"empty environment entry", native([](BusinessRecord& r) { r.environment = {""}; }),
       kEnvironmentMessage},
      {"environment entry of 256 bytes",
       native([](BusinessRecord& r) { r.environment = {"A=" + std::string(254, 'x')}; }),
       kEnvironmentMessage},
      {"environment before capacity", native([](BusinessRecord& r) {
         r.arguments = StringList(65);
         r.environment = {"=A"};
       }),
       kEnvironmentMessage},
      {"empty arguments are fine", native([](BusinessRecord& r) {
         r.arguments = {"", ""};
       }),
       nullptr},
      {"exactly 264 bytes", native([](BusinessRecord& r) {
         r.arguments.clear();
         r.environment = {"A=" + std::string(252, 'x'), "B="};
       }),
       nullptr},
      {"265 bytes", native([](BusinessRecord& r) {
         r.arguments.clear();
         r.environment = {"A=" + std::string(253, 'x'), "B="};
       }),
       kNativeCapacityMessage},
      {"265 bytes across both lists", native([](BusinessRecord& r) {
         r.arguments = {"x"};
         r.environment = {"A=" + std::string(252, 'x'), "B="};
       }),
       kNativeCapacityMessage},
      {"65 empty arguments", native([](BusinessRecord& r) {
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
         r.arguments = {std::string(256, 'x')};
         r.environment.clear();
       }),
       kNativeCapacityMessage},
      {"argument with a NUL",
       native([](BusinessRecord& r) { r.arguments = {std::string(1, '\0')}; }),
       kNativeCapacityMessage},
  });
}

TEST(ValidateBusinessRecordTest, ApkServiceRecords) {
  checkValidation({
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
         r.arguments = {"x"};
         r.environment = StringList(65);
       }),
       kApkIdentityMessage},
      {"environment entries are not held to the native rule", apk([](BusinessRecord& r) {
         r.environment = {"FOO", "", "=x"};
       }),
       nullptr},
      {"environment of exactly 134 bytes",
       apk([](BusinessRecord& r) { r.environment = {std::string(130, 'e')}; }), nullptr},
      {"environment of 135 bytes",
       apk([](BusinessRecord& r) { r.environment = {std::string(131, 'e')}; }),
       kApkCapacityMessage},
      {"65 empty entries", apk([](BusinessRecord& r) { r.environment = StringList(65); }),
       kApkCapacityMessage},
      {"entry with a NUL", apk([](BusinessRecord& r) { r.environment = {std::string("A=\0", 3)}; }),
       kApkCapacityMessage},
  });
}

}  // namespace
}  // namespace business
