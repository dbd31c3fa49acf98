#pragma once

// The one walk over the rules of a record, shared by the verdict (findBrokenRule, which
// stops at the first broken rule) and the diagnosis (which lists them all): the two cannot
// disagree, since they are the same tests in the same order.
//
// walkRecordRules calls |visit.broken(violation)| for every rule |record| breaks, in the order
// of the steps and, within a step, of the tests, and stops as soon as it returns false. The
// violation's value views point into |record|. It returns true when no rule is broken, and
// false as soon as one is. An inactive record breaks none.

#include <cstddef>
#include <optional>
#include <string_view>

#include "model/business_record.h"
#include "model/record_fields.h"
#include "validation/record_rules.h"

namespace business {

// One broken rule, as the walk sees it.
struct BrokenRule {
  RecordRuleStep step = RecordRuleStep::None;
  FieldRule rule = FieldRule::NameToken;
  const char* field = "";            // the manifest name of the field; "" for the lists together
  std::optional<std::size_t> entry;  // the list entry, for rules on single entries
  std::string_view text;             // the value of a text field or of one entry
  const StringList* list = nullptr;  // the value of a whole list
  std::size_t size = 0;              // the encoded size, for the capacity rules
};

namespace rule_walk {

// The size of |list| in the area encoding, or false when the encoding refuses it.
bool encodedListSize(const StringList& list, std::size_t* size);
bool isEncodableEntry(std::string_view entry);

template <typename Visit>
bool text(Visit& visit, RecordRuleStep step, FieldRule rule, const char* field,
          std::string_view value, bool valid) {
  return valid || visit.broken(BrokenRule{step, rule, field, std::nullopt, value, nullptr, 0});
}

// The text fields of |kind| must be empty, tested in declaration order.
template <typename Visit>
bool otherKindEmpty(Visit& visit, RecordRuleStep step, const BusinessRecord& record,
                    RecordFieldKind kind, FieldRule rule) {
  for (const RecordTextField& field : kRecordTextFields) {
    if (field.kind != kind) continue;
    const RecordString& value = record.*field.member;
    if (!text(visit, step, rule, field.name, value, value.empty())) return false;
  }
  return true;
}

// The encoding's own limits on |list|: the entry count and, when |entries|, each entry.
// |encodable| is cleared when a limit is broken.
template <typename Visit>
bool encoding(Visit& visit, RecordRuleStep step, const char* field, const StringList& list,
              bool entries, bool& encodable) {
  if (list.size() > kMaxListEntries) {
    encodable = false;
    if (!visit.broken(
            BrokenRule{step, FieldRule::ListEntryCount, field, std::nullopt, {}, &list, 0})) {
      return false;
    }
  }
  if (!entries) return true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!isEncodableEntry(list[i])) {
      encodable = false;
      if (!visit.broken(BrokenRule{step, FieldRule::ListEntry, field, i, list[i], nullptr, 0})) {
        return false;
      }
    }
  }
  return true;
}

// The encoded size of |list|: counted from the sizes alone when the walk has seen every limit
// of the encoding kept (|encodable|), else by encodedListSize, which also says whether the
// encoding takes the list at all.
inline bool listAreaSize(const StringList& list, bool encodable, std::size_t* size) {
  if (!encodable) return encodedListSize(list, size);
  std::size_t total = kEmptyListAreaSize;
  for (const RecordString& entry : list) total += 2 + entry.size();
  *size = total;
  return true;
}

template <typename Visit>
bool nativeRecord(Visit& visit, const BusinessRecord& r) {
  constexpr RecordRuleStep kIdentity = RecordRuleStep::NativeIdentity;
  bool go =
      text(visit, kIdentity, FieldRule::NameToken, "nativeName", r.nativeName,
           isNameToken(r.nativeName)) &&
      text(visit, kIdentity, FieldRule::RelativePath, "nativePath", r.nativePath,
           isRelativePath(r.nativePath)) &&
      otherKindEmpty(visit, kIdentity, r, RecordFieldKind::ApkService, FieldRule::NotNativeField);
  // Every environment entry that keeps its rule keeps the encoding's limits on an entry too.
  bool environmentEncodable = true;
  for (std::size_t i = 0; go && i < r.environment.size(); ++i) {
    if (!isEnvironmentEntry(r.environment[i])) {
      environmentEncodable = false;
      go = visit.broken(BrokenRule{RecordRuleStep::NativeEnvironment, FieldRule::EnvironmentEntry,
                                   "environment", i, r.environment[i], nullptr, 0});
    }
  }
  // An environment entry that the encoding refuses already broke the entry rule above.
  constexpr RecordRuleStep kCapacity = RecordRuleStep::NativeCapacity;
  bool argumentsEncodable = true;
  go = go && encoding(visit, kCapacity, "arguments", r.arguments, true, argumentsEncodable) &&
       encoding(visit, kCapacity, "environment", r.environment, false, environmentEncodable);
  std::size_t arguments = 0;
  std::size_t environment = 0;
  if (go && listAreaSize(r.arguments, argumentsEncodable, &arguments) &&
      listAreaSize(r.environment, environmentEncodable, &environment) &&
      arguments + environment > kNativeListCapacity) {
    go = visit.broken(BrokenRule{kCapacity,
                                 FieldRule::NativeListCapacity,
                                 "",
                                 std::nullopt,
                                 {},
                                 nullptr,
                                 arguments + environment});
  }
  return go;
}

template <typename Visit>
bool apkServiceRecord(Visit& visit, const BusinessRecord& r) {
  constexpr RecordRuleStep kIdentity = RecordRuleStep::ApkServiceIdentity;
  constexpr FieldRule kNotHere = FieldRule::NotApkServiceField;
  bool go =
      otherKindEmpty(visit, kIdentity, r, RecordFieldKind::Native, kNotHere) &&
      (r.arguments.empty() ||
       visit.broken(
           BrokenRule{kIdentity, kNotHere, "arguments", std::nullopt, {}, &r.arguments, 0})) &&
      text(visit, kIdentity, FieldRule::NameToken, "apkName", r.apkName, isNameToken(r.apkName)) &&
      text(visit, kIdentity, FieldRule::PackageName, "apkPackage", r.apkPackage,
           isPackageName(r.apkPackage)) &&
      text(visit, kIdentity, FieldRule::ServiceClassName, "apkServiceClass", r.apkServiceClass,
           isServiceClassName(r.apkServiceClass)) &&
      text(visit, kIdentity, FieldRule::Hex64, "apkHex64", r.apkHex64,
           isLowerHex(r.apkHex64, 64)) &&
      text(visit, kIdentity, FieldRule::Hex32, "apkHex32", r.apkHex32, isLowerHex(r.apkHex32, 32));
  constexpr RecordRuleStep kCapacity = RecordRuleStep::ApkServiceCapacity;
  bool encodable = true;
  go = go && encoding(visit, kCapacity, "environment", r.environment, true, encodable);
  std::size_t environment = 0;
  if (go && listAreaSize(r.environment, encodable, &environment) &&
      environment > kApkServiceListCapacity) {
    go = visit.broken(BrokenRule{kCapacity,
                                 FieldRule::ApkServiceListCapacity,
                                 "environment",
                                 std::nullopt,
                                 {},
                                 &r.environment,
                                 environment});
  }
  return go;
}

}  // namespace rule_walk

template <typename Visit>
bool walkRecordRules(const BusinessRecord& record, Visit& visit) {
  if (!record.active) return true;
  bool clean = true;
  // Every call to broken() clears |clean|; the walk goes on only while visit asks for more.
  struct Counting {
    Visit& inner;
    bool& clean;
    bool broken(const BrokenRule& violation) {
      clean = false;
      return inner.broken(violation);
    }
  } counting{visit, clean};
  if (rule_walk::text(counting, RecordRuleStep::Identifier, FieldRule::NameToken, "identifier",
                      record.identifier, isNameToken(record.identifier))) {
    if (record.apkService) {
      rule_walk::apkServiceRecord(counting, record);
    } else {
      rule_walk::nativeRecord(counting, record);
    }
  }
  return clean;
}

}  // namespace business
