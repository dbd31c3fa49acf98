#pragma once

// Records and record lists with the verdict the validation library gives them: the cases of the
// rule and duplicate tests, which the diagnosis tests run again to check that a diagnosis agrees
// with every verdict.

#include <string>
#include <vector>

#include "model/business_record.h"

namespace business::testing {

inline constexpr char kIdentifierMessage[] = "business identifier or path is invalid";
inline constexpr char kNativeIdentityMessage[] = "native business record identity is invalid";
inline constexpr char kEnvironmentMessage[] = "business environment entry is invalid";
inline constexpr char kNativeCapacityMessage[] =
    "business arguments and environment exceed slot capacity";
inline constexpr char kApkIdentityMessage[] = "APK service record identity is invalid";
inline constexpr char kApkCapacityMessage[] = "APK service environment exceeds slot capacity";
inline constexpr char kDuplicateMessage[] = "business record set contains a duplicate identity";

struct ValidationCase {
  const char* name;
  BusinessRecord record;
  const char* message;  // nullptr: accepted
};

std::vector<ValidationCase> nativeValidationCases();
std::vector<ValidationCase> apkServiceValidationCases();

struct DuplicateCase {
  const char* name;
  std::vector<BusinessRecord> records;
  const char* message;  // nullptr: no duplicate
};

std::vector<DuplicateCase> duplicateIdentityCases();

// The sample records of their kind with the keys the duplicate check looks at replaced.
BusinessRecord nativeRecord(std::string identifier, std::string name, std::string path);
BusinessRecord apkRecord(std::string identifier, std::string package);

}  // namespace business::testing
