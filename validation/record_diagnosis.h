#pragma once

// Diagnoses for the operator: which field of a record breaks which rule. They come from the same
// walk over the rules as validateBusinessRecord's verdict (rule_walk.h), so a diagnosis never
// disagrees with it. Wording them is the caller's business.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "model/business_record.h"
#include "validation/record_rules.h"

namespace business {

// What a diagnosis shows of a field: nothing (a rule on the record as a whole), a string (a text
// field or one list entry) or a whole list.
using FieldValue = std::variant<std::monostate, std::string, StringList>;

// One rule that one record breaks.
struct RuleViolation {
  RecordRuleStep step = RecordRuleStep::None;
  FieldRule rule = FieldRule::NameToken;
  // The field's name in the manifest ("nativePath", "environment"); empty for the one rule on
  // the record as a whole, the joint size of a native record's two lists.
  std::string field;
  // The list entry that breaks the rule, for rules on single entries.
  std::optional<std::size_t> entry;
  FieldValue value;
  std::size_t encodedSize = 0;  // for the capacity rules: what the lists take

  bool operator==(const RuleViolation&) const = default;
};

// diagnoseBusinessRecord lists every rule of validateBusinessRecord that |record| breaks, in
// the order of its steps and, within a step, of its tests. It is empty exactly when
// validateBusinessRecord accepts the record (so always for an inactive record); otherwise the
// first violation's step is the one whose message validateBusinessRecord gives. A native
// environment entry that breaks the environment entry rule is not listed again under the
// capacity step.
std::vector<RuleViolation> diagnoseBusinessRecord(const BusinessRecord& record);

// diagnoseInactiveRecord lists, for an inactive |record|, every string and list that is not
// empty, and every field that |named| names even when it is empty (a manifest's
// "arguments": [] is no less written for being empty): none of them survives sealing, since an
// inactive slot keeps only its kind and generation. Empty for an active record.
std::vector<RuleViolation> diagnoseInactiveRecord(const BusinessRecord& record,
                                                  std::span<const std::string> named = {});

}  // namespace business
