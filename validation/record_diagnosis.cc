#include "validation/record_diagnosis.h"

#include <algorithm>

#include "model/record_fields.h"
#include "validation/rule_walk.h"

namespace business {
namespace {

// Keeps every broken rule that the walk reports, with a copy of its value.
struct AllViolations {
  std::vector<RuleViolation> out;
  bool broken(const BrokenRule& violation) {
    RuleViolation& kept = out.emplace_back();
    kept.step = violation.step;
    kept.rule = violation.rule;
    kept.field = violation.field;
    kept.entry = violation.entry;
    if (violation.list != nullptr) {
      kept.value = *violation.list;
    } else if (violation.rule != FieldRule::NativeListCapacity) {
      kept.value = std::string(violation.text);
    }
    kept.encodedSize = violation.size;
    return true;
  }
};

void addInactive(std::vector<RuleViolation>& out, const char* field, FieldValue value) {
  out.push_back({RecordRuleStep::InactiveRecord, FieldRule::InactiveRecordField, field,
                 std::nullopt, std::move(value), 0});
}

}  // namespace

std::vector<RuleViolation> diagnoseBusinessRecord(const BusinessRecord& record) {
  AllViolations all;
  walkRecordRules(record, all);
  // A member of a local is not moved out implicitly; without std::move the vector would be copied.
  return std::move(all.out);
}

std::vector<RuleViolation> diagnoseInactiveRecord(const BusinessRecord& record,
                                                  std::span<const std::string> named) {
  std::vector<RuleViolation> out;
  if (record.active) return out;
  // A field counts when it has content or was merely named: with |named| holding "arguments", an
  // empty arguments list is still reported, with an empty value.
  const auto held = [named](const char* field, bool empty) {
    return !empty || std::find(named.begin(), named.end(), field) != named.end();
  };
  for (const RecordTextField& field : kRecordTextFields) {
    const RecordString& value = record.*field.member;
    if (held(field.name, value.empty())) addInactive(out, field.name, std::string(value));
  }
  for (const RecordListField& field : kRecordListFields) {
    const StringList& value = record.*field.member;
    if (held(field.name, value.empty())) addInactive(out, field.name, value);
  }
  return out;
}

}  // namespace business
