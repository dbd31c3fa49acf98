#include "words/record_messages.h"

#include <initializer_list>
#include <string_view>

#include "words/json_text.h"

namespace business {
namespace {

// Joins |parts|. Messages are built this way rather than as "literal" + std::string chains,
// which GCC 12 reports falsely as overlapping copies at -O2 and above (GCC bug 105329).
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

constexpr char kNameTokenRule[] =
    "must be a name token: 1 to 31 letters, digits or `._+-`, and not `.` or `..`";

std::string capacityRule(std::string_view what, std::size_t size, std::size_t capacity) {
  return joined({what, std::to_string(size), " bytes of a slot's ", std::to_string(capacity),
                 " (2 bytes per list, and 2 bytes plus the length of each entry): shorten or "
                 "remove entries"});
}

// ---- Values ----

constexpr std::size_t kMaxShownString = 48;  // rendered characters before a string is cut
constexpr std::size_t kShownHead = 32;
constexpr std::size_t kShownTail = 12;
constexpr std::size_t kMaxShownList = 64;

std::string quoteString(std::string_view bytes) {
  return quoteJsonElided(bytes, kMaxShownString, kShownHead, kShownTail);
}

std::string quoteList(const StringList& list) {
  std::string out = "[";
  std::size_t shown = 0;
  for (; shown < list.size(); ++shown) {
    std::string entry = quoteString(list[shown]);
    if (shown > 0 && out.size() + entry.size() + 2 > kMaxShownList) break;
    if (shown > 0) out += ", ";
    out += entry;
  }
  out +=
      shown == list.size() ? "]" : joined({", ...] (", std::to_string(list.size()), " entries)"});
  return out;
}

// ---- Fields ----

// "records[3].nativePath", or "nativePath" without a manifest index.
std::string fieldPath(std::optional<std::size_t> manifestIndex, std::string_view field,
                      std::optional<std::size_t> entry = std::nullopt) {
  std::string path;
  if (manifestIndex) {
    appendJsonPathName(path, "records");
    appendJsonPathIndex(path, *manifestIndex);
  }
  if (!field.empty()) {
    appendJsonPathName(path, field);
    if (entry) appendJsonPathIndex(path, *entry);
  }
  return path;
}

// The field and its value as a message shows them: records[3].nativePath "/bin/a". An empty
// text field of an active record is one the manifest may have left out.
std::string shownField(const RuleViolation& violation, std::optional<std::size_t> manifestIndex) {
  std::string shown = fieldPath(manifestIndex, violation.field, violation.entry);
  const auto* text = std::get_if<std::string>(&violation.value);
  if (text && text->empty() && !violation.entry &&
      violation.step != RecordRuleStep::InactiveRecord) {
    shown += " is missing or empty";
  } else if (!std::holds_alternative<std::monostate>(violation.value)) {
    shown += joined({" ", quoteFieldValue(violation.value)});
  }
  return shown;
}

std::optional<std::size_t> indexOf(ManifestIndexes indexes, std::size_t slot) {
  return slot < indexes.size() ? indexes[slot] : std::nullopt;
}

const char* nameFieldOf(const BusinessRecord& record) {
  return record.apkService ? "apkPackage" : "nativeName";
}

}  // namespace

std::string recordName(std::size_t slot, const BusinessRecord& record) {
  std::string name = joined({"slot ", std::to_string(slot)});
  if (isNameToken(record.identifier)) name += joined({" (", record.identifier, ")"});
  return name;
}

std::string ruleWords(const RuleViolation& violation) {
  switch (violation.rule) {
    case FieldRule::NameToken:
      return kNameTokenRule;
    case FieldRule::RelativePath:
      return "must be a relative path of 1 to 127 bytes: segments of 1 to 31 letters, digits or "
             "`._+-` joined by single `/`, no `.` or `..` segment, no leading or trailing `/`, "
             "no backslash";
    case FieldRule::PackageName:
      return "must be a package name of 1 to 31 bytes: 3 or more segments joined by `.`, each a "
             "lowercase letter followed by lowercase letters, digits or `_`";
    case FieldRule::ServiceClassName:
      return "must be a service class name of 2 to 127 bytes: `.` followed by letters, digits, "
             "`$`, `_` or `.`";
    case FieldRule::Hex64:
      return "must be exactly 64 lowercase hexadecimal digits (`0-9`, `a-f`)";
    case FieldRule::Hex32:
      return "must be exactly 32 lowercase hexadecimal digits (`0-9`, `a-f`)";
    case FieldRule::EnvironmentEntry:
      return "must be an environment entry `NAME=VALUE` of 1 to 255 bytes with no NUL byte, "
             "whose first `=` is not its first byte";
    case FieldRule::NotNativeField:
      return "must be empty: it is not a field of a native record";
    case FieldRule::NotApkServiceField:
      return "must be empty: it is not a field of an APK service record";
    case FieldRule::ListEntryCount:
      return "must have at most 64 entries";
    case FieldRule::ListEntry:
      return "must be at most 255 bytes and hold no NUL byte";
    case FieldRule::NativeListCapacity:
      return capacityRule("arguments and environment together take ", violation.encodedSize,
                          kNativeListCapacity);
    case FieldRule::ApkServiceListCapacity:
      return capacityRule("takes ", violation.encodedSize, kApkServiceListCapacity);
    case FieldRule::InactiveRecordField:
      return "an inactive record keeps nothing but slot, active, kind and generation: remove "
             "what else it names, or make the record active";
  }
  return "breaks a rule";
}

std::string ruleStepWords(RecordRuleStep step) {
  switch (step) {
    case RecordRuleStep::Identifier:
      return "its identifier is not a name token";
    case RecordRuleStep::NativeIdentity:
      return "its nativeName, its nativePath or an empty APK service field of this native "
             "record breaks its rule";
    case RecordRuleStep::NativeEnvironment:
      return "an environment entry is not of the form NAME=VALUE";
    case RecordRuleStep::NativeCapacity:
      return "its arguments and environment do not fit in a slot";
    case RecordRuleStep::ApkServiceIdentity:
      return "a field of this APK service record breaks its rule";
    case RecordRuleStep::ApkServiceCapacity:
      return "its environment does not fit in a slot";
    case RecordRuleStep::None:
    case RecordRuleStep::InactiveRecord:
      break;
  }
  return "it breaks a rule";
}

std::string quoteFieldValue(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return quoteString(*text);
  if (const auto* list = std::get_if<StringList>(&value)) return quoteList(*list);
  return "";
}

std::string formatRuleViolations(std::size_t slot, const BusinessRecord& record,
                                 std::span<const RuleViolation> violations,
                                 std::optional<std::size_t> manifestIndex) {
  std::string line = joined({recordName(slot, record), ": "});
  for (std::size_t first = 0; first < violations.size();) {
    const std::string rule = ruleWords(violations[first]);
    std::size_t end = first;
    while (end < violations.size() && ruleWords(violations[end]) == rule) ++end;
    if (first > 0) line += "; ";
    std::string fields;
    std::size_t entriesOfField = 0;
    std::size_t hidden = 0;
    for (std::size_t i = first; i < end; ++i) {
      const RuleViolation& violation = violations[i];
      if (violation.entry) {
        const bool sameField =
            i > first && violations[i - 1].entry && violations[i - 1].field == violation.field;
        entriesOfField = sameField ? entriesOfField + 1 : 1;
        if (entriesOfField > kMaxShownEntries) {
          ++hidden;
          continue;
        }
      }
      const std::string shown = shownField(violation, manifestIndex);
      if (!fields.empty() && !shown.empty()) fields += ", ";
      fields += shown;
    }
    if (hidden > 0) {
      fields += joined(
          {" (and ", std::to_string(hidden), hidden == 1 ? " more entry)" : " more entries)"});
    }
    line += fields;
    if (!fields.empty()) line += ": ";
    line += rule;
    first = end;
  }
  return line;
}

std::string formatDuplicate(const std::vector<BusinessRecord>& records,
                            const DuplicateIdentity& duplicate, ManifestIndexes indexes) {
  const BusinessRecord& earlier = records[duplicate.earlier];
  const BusinessRecord& later = records[duplicate.later];
  const std::optional<std::size_t> earlierIndex = indexOf(indexes, duplicate.earlier);
  const std::optional<std::size_t> laterIndex = indexOf(indexes, duplicate.later);
  const std::string earlierName = recordName(duplicate.earlier, earlier);
  std::string line = joined({recordName(duplicate.later, later), ": "});
  switch (duplicate.identity) {
    case IdentityKind::Identifier:
      // Without a manifest the earlier record's field is its identifier, which says nothing more.
      line += joined({fieldPath(laterIndex, "identifier"), " ", quoteString(duplicate.value),
                      " is also the identifier of ", earlierName,
                      earlierIndex ? ", its " + fieldPath(earlierIndex, "identifier") : "",
                      ": identifiers must differ between active records"});
      break;
    case IdentityKind::Name:
      line += joined({fieldPath(laterIndex, nameFieldOf(later)), " ", quoteString(duplicate.value),
                      " is also the name of ", earlierName, ", its ",
                      fieldPath(earlierIndex, nameFieldOf(earlier)),
                      ": names (nativeName and apkPackage, the two kinds together) must differ "
                      "between active records"});
      break;
    case IdentityKind::ProgramFileName:
      line += joined({fieldPath(laterIndex, "nativePath"), " ", quoteString(later.nativePath),
                      " ends in the program file name ", quoteString(duplicate.value), ", as does ",
                      earlierName, ", its ", fieldPath(earlierIndex, "nativePath"), " ",
                      quoteString(earlier.nativePath),
                      ": the last segments of nativePath must differ between active native "
                      "records"});
      break;
  }
  return line;
}

std::string formatDuplicates(const std::vector<BusinessRecord>& records,
                             std::span<const DuplicateIdentity> duplicates,
                             ManifestIndexes indexes) {
  std::string line;
  for (const DuplicateIdentity& duplicate : duplicates) {
    if (!line.empty()) line += "; ";
    line += formatDuplicate(records, duplicate, indexes);
  }
  line += duplicates.size() == 1 ? "; change one of the two or deactivate one"
                                 : "; change one record of each pair or deactivate it";
  return line;
}

}  // namespace business
