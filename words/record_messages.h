#pragma once

// The operator's words for records: how a record is named, what each rule asks for, and the
// one-line refusals of records that break rules or share an identity. Every message names a
// record the same way: "slot 4 (svc)", the slot, then the identifier when it is a valid one;
// fields of a manifest's records follow as JSON paths ("records[3].nativePath").

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/business_record.h"
#include "validation/duplicate_identities.h"
#include "validation/record_diagnosis.h"
#include "validation/record_rules.h"

namespace business {

// recordName is "slot 4 (svc)", or "slot 4" when the record has no valid identifier.
std::string recordName(std::size_t slot, const BusinessRecord& record);

// ruleWords is |rule| in words, phrased as what the value must be.
std::string ruleWords(const RuleViolation& violation);

// ruleStepWords is what a record that fails |step| breaks, for a record that is not at hand
// to diagnose (a stored slot that the loader refused): "its identifier is not a name token".
std::string ruleStepWords(RecordRuleStep step);

// quoteFieldValue renders |value| for a one-line message: a string as a JSON string, a list as
// a JSON array of them, printable ASCII kept and every other character escaped (\n, \u00e9; a
// byte that is not UTF-8 becomes \ufffd). A long string keeps its start and end around "..."
// and is followed by its length ("(300 bytes)"); a long list shows its first entries and its
// count ("(65 entries)"). Nothing is rendered for std::monostate.
std::string quoteFieldValue(const FieldValue& value);

// formatRuleViolations renders all of |violations| of one record as one line: the record's
// name once, then each field and its value, the fields that break the same rule one after the
// other before that rule's words, and the rules separated by "; ":
//   slot 4 (svc): records[3].nativeName "a,b": must be a name token: ...; records[3]...
// A field shows at most kMaxShownEntries of its entries that break one rule, then how many more
// do. |manifestIndex|, when given, turns field names into JSON paths.
inline constexpr std::size_t kMaxShownEntries = 3;
std::string formatRuleViolations(std::size_t slot, const BusinessRecord& record,
                                 std::span<const RuleViolation> violations,
                                 std::optional<std::size_t> manifestIndex = std::nullopt);

// The position in a manifest's "records" list of the record of each slot, when there is one.
using ManifestIndexes = std::span<const std::optional<std::size_t>>;

// formatDuplicate renders one repetition found in |records|: the later record and its field,
// the shared value, the earlier record and its field, and the rule.
std::string formatDuplicate(const std::vector<BusinessRecord>& records,
                            const DuplicateIdentity& duplicate, ManifestIndexes indexes = {});

// formatDuplicates renders every repetition on one line, separated by "; ", then what to do.
std::string formatDuplicates(const std::vector<BusinessRecord>& records,
                             std::span<const DuplicateIdentity> duplicates,
                             ManifestIndexes indexes = {});

}  // namespace business
