#pragma once

// The fields of BusinessRecord by the names a manifest and the operator's messages give them,
// with the kind of record each belongs to: the one list that the manifest reader and the rule
// diagnoses share.

#include <cstdint>
#include <string>

#include "model/business_record.h"

namespace business {

enum class RecordFieldKind : std::uint8_t { Both, Native, ApkService };

struct RecordTextField {
  const char* name;
  RecordString BusinessRecord::*member;
  RecordFieldKind kind;
};

struct RecordListField {
  const char* name;
  StringList BusinessRecord::*member;
  RecordFieldKind kind;
};

// In declaration order, which is also the order in which a manifest writes them.
inline constexpr RecordTextField kRecordTextFields[] = {
    {"identifier", &BusinessRecord::identifier, RecordFieldKind::Both},
    {"nativeName", &BusinessRecord::nativeName, RecordFieldKind::Native},
    {"nativePath", &BusinessRecord::nativePath, RecordFieldKind::Native},
    {"apkName", &BusinessRecord::apkName, RecordFieldKind::ApkService},
    {"apkPackage", &BusinessRecord::apkPackage, RecordFieldKind::ApkService},
    {"apkServiceClass", &BusinessRecord::apkServiceClass, RecordFieldKind::ApkService},
    {"apkHex64", &BusinessRecord::apkHex64, RecordFieldKind::ApkService},
    {"apkHex32", &BusinessRecord::apkHex32, RecordFieldKind::ApkService},
};

inline constexpr RecordListField kRecordListFields[] = {
    {"arguments", &BusinessRecord::arguments, RecordFieldKind::Native},
    {"environment", &BusinessRecord::environment, RecordFieldKind::Both},
};

// Whether a field of |kind| belongs to a record of the kind |apkService| says.
inline constexpr bool isFieldOfKind(RecordFieldKind kind, bool apkService) {
  return kind == RecordFieldKind::Both || (kind == RecordFieldKind::ApkService) == apkService;
}

}  // namespace business
