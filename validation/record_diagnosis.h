#pragma once

// Diagnoses for the operator: which field of a record breaks which rule, and which two records
// share an identity. They are derived from the rule functions and the step order of
// validateBusinessRecord and checkDuplicateIdentities, so a diagnosis never disagrees with
// their verdict; the library's own messages stay as they are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/business_record.h"

namespace business {

// The steps of validateBusinessRecord, in the order it runs them. The first step a record fails
// chooses the library's message. InactiveRecord is no step of it: validateBusinessRecord
// accepts every inactive record, and only diagnoseInactiveRecord reports it.
enum class RecordRuleStep : std::uint8_t {
  Identifier,          // "business identifier or path is invalid"
  NativeIdentity,      // "native business record identity is invalid"
  NativeEnvironment,   // "business environment entry is invalid"
  NativeCapacity,      // "business arguments and environment exceed slot capacity"
  ApkServiceIdentity,  // "APK service record identity is invalid"
  ApkServiceCapacity,  // "APK service environment exceeds slot capacity"
  InactiveRecord,
};

// What a diagnosis shows of a field: nothing (a rule on the record as a whole), a string (a text
// field or one list entry) or a whole list.
using FieldValue = std::variant<std::monostate, std::string, StringList>;

// One rule that one record breaks.
struct RuleViolation {
  RecordRuleStep step = RecordRuleStep::Identifier;
  // The field's name in the manifest ("nativePath", "environment"); empty for the one rule on
  // the record as a whole, the joint size of a native record's two lists.
  std::string field;
  // The list entry that breaks the rule, for rules on single entries.
  std::optional<std::size_t> entry;
  FieldValue value;
  // The rule in words, phrased as what the value must be ("must be a name token: ...").
  std::string rule;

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

// The three identities that checkDuplicateIdentities keeps apart among active records.
enum class IdentityKind : std::uint8_t {
  Identifier,
  Name,             // nativeName and apkPackage, both kinds in one set
  ProgramFileName,  // the last segment of a native record's nativePath
};

struct DuplicateIdentity {
  // Positions in the record list: slots, for the 128-record lists of a store or a manifest.
  std::size_t earlier = 0;
  std::size_t later = 0;
  IdentityKind identity = IdentityKind::Identifier;
  std::string value;  // the identifier, name or program file name the two share

  bool operator==(const DuplicateIdentity&) const = default;
};

// findDuplicateIdentity returns the repetition on which checkDuplicateIdentities fails with
// "business record set contains a duplicate identity": at the first record, in list order,
// that repeats an identity of an earlier active record, the identity tested first (the name,
// then a native record's program file name, then the identifier). It returns nothing when the
// check passes and when it fails first on a record that breaks a rule; diagnoseBusinessRecord
// explains that record.
std::optional<DuplicateIdentity> findDuplicateIdentity(const std::vector<BusinessRecord>& records);

// quoteFieldValue renders |value| for a one-line message: a string as a JSON string, a list as
// a JSON array of them, printable ASCII kept and every other character escaped (\n, \u00e9; a
// byte that is not UTF-8 becomes \ufffd). A long string keeps its start and end around "..."
// and is followed by its length ("(300 bytes)"); a long list shows its first entries and its
// count ("(65 entries)"). Nothing is rendered for std::monostate.
std::string quoteFieldValue(const FieldValue& value);

// formatRuleViolation renders |violation| of |record| in slot |slot| as one line without a line
// feed: the slot, the identifier in parentheses when it is a valid one, the field (as the JSON
// path "records[3].nativePath" when |manifestIndex| gives the record's index in the manifest's
// "records" list), the value and the rule:
//   slot 4 (telemetry-agent): records[3].nativePath "/bin/telemetryd": must be a relative ...
// An empty string value reads "is missing or empty", except in an inactive record, which
// holds it all the same.
std::string formatRuleViolation(std::size_t slot, const BusinessRecord& record,
                                const RuleViolation& violation,
                                std::optional<std::size_t> manifestIndex = std::nullopt);

// formatRuleViolations renders all of |violations| of one record as one line: the slot once,
// then each field and its value, the fields that break the same rule one after the other
// before that rule's words, and the rules separated by "; ":
//   slot 4 (svc): records[3].nativeName "a,b": must be a name token: ...; records[3]...
// A field shows at most kMaxShownEntries of its entries that break one rule, then how many
// more do. One violation gives the line of formatRuleViolation.
inline constexpr std::size_t kMaxShownEntries = 3;
std::string formatRuleViolations(std::size_t slot, const BusinessRecord& record,
                                 std::span<const RuleViolation> violations,
                                 std::optional<std::size_t> manifestIndex = std::nullopt);

// formatDuplicateIdentity renders |duplicate|, found in |records| (which must hold both of its
// positions), as one line: the later slot and its field, the shared value, the earlier slot and
// its field, and the rule. The manifest indexes, when given, turn the fields into JSON paths as
// in formatRuleViolation.
std::string formatDuplicateIdentity(const std::vector<BusinessRecord>& records,
                                    const DuplicateIdentity& duplicate,
                                    std::optional<std::size_t> earlierManifestIndex = std::nullopt,
                                    std::optional<std::size_t> laterManifestIndex = std::nullopt);

}  // namespace business
