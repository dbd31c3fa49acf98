#pragma once

// The record validation rules: the field predicates, the string list encoder whose size the
// capacity rules measure, and the verdict on a whole record with the step whose rule it breaks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "model/business_record.h"

namespace business {

// Field rules, on raw bytes. A letter is ASCII A-Z or a-z and a digit ASCII 0-9; no byte of
// 0x80 or above is either.

// 1 to 31 letters, digits, "+", "-", "." or "_"; not "." or "..".
bool isNameToken(std::string_view value);
// 1 to 31 bytes, at least 3 dot-separated segments, each a lowercase letter followed by
// lowercase letters, digits and "_".
bool isPackageName(std::string_view value);
// 1 to 127 bytes, no leading or trailing "/", no backslash, every segment a name token.
bool isRelativePath(std::string_view value);
// 2 to 127 bytes: "." then letters, digits, "$", "_" and ".".
bool isServiceClassName(std::string_view value);
// 1 to 255 bytes, no NUL, with a "=" that is not the first byte.
bool isEnvironmentEntry(std::string_view value);
// Exactly |length| bytes of 0-9 and a-f.
bool isLowerHex(std::string_view value, std::size_t length);

// encodeStringList writes |list| in the string list area encoding. More than 64 entries fails
// at once and leaves |out| untouched; an entry longer than 255 bytes or holding a NUL fails
// when it is reached, leaving a partial encoding that the caller discards.
bool encodeStringList(const StringList& list, Bytes* out);

// The steps of validateBusinessRecord, in the order it runs them; the first step a record fails
// chooses its message. InactiveRecord is no step of it (every inactive record passes): it names
// the fields an inactive record holds, which only the operator's diagnosis reports.
enum class RecordRuleStep : std::uint8_t {
  None,  // no rule failed
  Identifier,
  NativeIdentity,
  NativeEnvironment,
  NativeCapacity,
  ApkServiceIdentity,
  ApkServiceCapacity,
  InactiveRecord,
};

inline constexpr std::string_view kIdentifierInvalid = "business identifier or path is invalid";
inline constexpr std::string_view kNativeIdentityInvalid =
    "native business record identity is invalid";
inline constexpr std::string_view kEnvironmentEntryInvalid =
    "business environment entry is invalid";
inline constexpr std::string_view kNativeCapacityExceeded =
    "business arguments and environment exceed slot capacity";
inline constexpr std::string_view kApkServiceIdentityInvalid =
    "APK service record identity is invalid";
inline constexpr std::string_view kApkServiceCapacityExceeded =
    "APK service environment exceeds slot capacity";

// ruleStepMessage is the message validateBusinessRecord gives for |step| (empty for None and
// InactiveRecord, which it never fails with).
std::string_view ruleStepMessage(RecordRuleStep step);

// The rule that one field (or one list entry) breaks, within its step.
enum class FieldRule : std::uint8_t {
  NameToken,
  RelativePath,
  PackageName,
  ServiceClassName,
  Hex64,
  Hex32,
  EnvironmentEntry,
  NotNativeField,          // a field of the other kind, in a native record
  NotApkServiceField,      // a field of the other kind, in an APK service record
  ListEntryCount,          // more than 64 entries
  ListEntry,               // an entry longer than 255 bytes or holding a NUL
  NativeListCapacity,      // the two lists of a native record together
  ApkServiceListCapacity,  // the environment of an APK service record
  InactiveRecordField,     // a field an inactive record holds
};

// findBrokenRule checks an active record against the rules of its kind and returns the first
// step whose rule it breaks, or None; an inactive record breaks none.
RecordRuleStep findBrokenRule(const BusinessRecord& record);

// validateBusinessRecord is findBrokenRule's verdict: on failure the error text is replaced by
// ruleStepMessage of the step that failed.
bool validateBusinessRecord(const BusinessRecord& record, std::string* errorText);

}  // namespace business
