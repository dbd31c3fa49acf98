#include "validation/record_diagnosis.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>

#include "common/bytes.h"
#include "common/utf8.h"
#include "model/record_fields.h"
#include "validation/duplicate_identities.h"
#include "validation/record_rules.h"

namespace business {
namespace {

constexpr char kNameTokenRule[] =
    "must be a name token: 1 to 31 letters, digits or `._+-`, and not `.` or `..`";
constexpr char kRelativePathRule[] =
    "must be a relative path of 1 to 127 bytes: segments of 1 to 31 letters, digits or `._+-` "
    "joined by single `/`, no `.` or `..` segment, no leading or trailing `/`, no backslash";
constexpr char kPackageNameRule[] =
    "must be a package name of 1 to 31 bytes: 3 or more segments joined by `.`, each a "
    "lowercase letter followed by lowercase letters, digits or `_`";
constexpr char kServiceClassRule[] =
    "must be a service class name of 2 to 127 bytes: `.` followed by letters, digits, `$`, `_` "
    "or `.`";
constexpr char kHex64Rule[] = "must be exactly 64 lowercase hexadecimal digits (`0-9`, `a-f`)";
constexpr char kHex32Rule[] = "must be exactly 32 lowercase hexadecimal digits (`0-9`, `a-f`)";
constexpr char kEnvironmentEntryRule[] =
    "must be an environment entry `NAME=VALUE` of 1 to 255 bytes with no NUL byte, whose first "
    "`=` is not its first byte";
constexpr char kNotNativeFieldRule[] = "must be empty: it is not a field of a native record";
constexpr char kNotApkServiceFieldRule[] =
    "must be empty: it is not a field of an APK service record";
constexpr char kListEntriesRule[] = "must have at most 64 entries";
constexpr char kListEntryRule[] = "must be at most 255 bytes and hold no NUL byte";
constexpr char kInactiveRule[] =
    "an inactive record keeps nothing but slot, active, kind and generation: remove what else "
    "it names, or make the record active";

using Violations = std::vector<RuleViolation>;

// Joins |parts|. Messages are built this way rather than as "literal" + std::string chains,
// which GCC 12 reports falsely as overlapping copies at -O2 and above (GCC bug 105329).
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

std::string capacityRule(std::string_view what, std::size_t size, std::size_t capacity) {
  return joined({what, std::to_string(size), " bytes of a slot's ", std::to_string(capacity),
                 " (2 bytes per list, and 2 bytes plus the length of each entry): shorten or "
                 "remove entries"});
}

void add(Violations& out, RecordRuleStep step, const char* field, FieldValue value,
         std::string rule, std::optional<std::size_t> entry = std::nullopt) {
  out.push_back({step, field, entry, std::move(value), std::move(rule)});
}

template <typename Predicate>
void checkText(Violations& out, RecordRuleStep step, const char* field, const std::string& value,
               Predicate isValid, const char* rule) {
  if (!isValid(value)) add(out, step, field, value, rule);
}

void checkEmpty(Violations& out, RecordRuleStep step, const char* field, const std::string& value,
                const char* rule) {
  if (!value.empty()) add(out, step, field, value, rule);
}

// The fields of |kind| must be empty in a record of the other kind. They are tested in
// declaration order, as each kind's identity step tests them.
void checkOtherKindEmpty(Violations& out, RecordRuleStep step, const BusinessRecord& record,
                         RecordFieldKind kind, const char* rule) {
  for (const RecordTextField& field : kRecordTextFields) {
    if (field.kind == kind) checkEmpty(out, step, field.name, record.*field.member, rule);
  }
}

// The encoded size of |list| in a slot, or nothing when encodeStringList refuses it.
std::optional<std::size_t> encodedSize(const StringList& list) {
  Bytes scratch;
  if (!encodeStringList(list, &scratch)) return std::nullopt;
  return scratch.size();
}

// The encoding's own limits: the entry count and, when |entries|, each entry on its own.
void checkEncoding(Violations& out, RecordRuleStep step, const char* field, const StringList& list,
                   bool entries) {
  if (list.size() > kMaxListEntries) add(out, step, field, list, kListEntriesRule);
  if (!entries) return;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!encodedSize({list[i]})) add(out, step, field, list[i], kListEntryRule, i);
  }
}

void diagnoseNativeRecord(const BusinessRecord& record, Violations& out) {
  constexpr RecordRuleStep kIdentity = RecordRuleStep::NativeIdentity;
  checkText(out, kIdentity, "nativeName", record.nativeName, isNameToken, kNameTokenRule);
  checkText(out, kIdentity, "nativePath", record.nativePath, isRelativePath, kRelativePathRule);
  checkOtherKindEmpty(out, kIdentity, record, RecordFieldKind::ApkService, kNotNativeFieldRule);

  for (std::size_t i = 0; i < record.environment.size(); ++i) {
    if (!isEnvironmentEntry(record.environment[i])) {
      add(out, RecordRuleStep::NativeEnvironment, "environment", record.environment[i],
          kEnvironmentEntryRule, i);
    }
  }

  // Every entry the encoding refuses already breaks the environment entry rule.
  constexpr RecordRuleStep kCapacity = RecordRuleStep::NativeCapacity;
  checkEncoding(out, kCapacity, "arguments", record.arguments, true);
  checkEncoding(out, kCapacity, "environment", record.environment, false);
  const std::optional<std::size_t> arguments = encodedSize(record.arguments);
  const std::optional<std::size_t> environment = encodedSize(record.environment);
  if (arguments && environment && *arguments + *environment > kNativeListCapacity) {
    add(out, kCapacity, "", std::monostate{},
        capacityRule("arguments and environment together take ", *arguments + *environment,
                     kNativeListCapacity));
  }
}

void diagnoseApkServiceRecord(const BusinessRecord& record, Violations& out) {
  constexpr RecordRuleStep kIdentity = RecordRuleStep::ApkServiceIdentity;
  checkOtherKindEmpty(out, kIdentity, record, RecordFieldKind::Native, kNotApkServiceFieldRule);
  if (!record.arguments.empty()) {
    add(out, kIdentity, "arguments", record.arguments, kNotApkServiceFieldRule);
  }
  checkText(out, kIdentity, "apkName", record.apkName, isNameToken, kNameTokenRule);
  checkText(out, kIdentity, "apkPackage", record.apkPackage, isPackageName, kPackageNameRule);
  checkText(out, kIdentity, "apkServiceClass", record.apkServiceClass, isServiceClassName,
            kServiceClassRule);
  checkText(
      out, kIdentity, "apkHex64", record.apkHex64,
      [](std::string_view value) { return isLowerHex(value, 64); }, kHex64Rule);
  checkText(
      out, kIdentity, "apkHex32", record.apkHex32,
      [](std::string_view value) { return isLowerHex(value, 32); }, kHex32Rule);

  constexpr RecordRuleStep kCapacity = RecordRuleStep::ApkServiceCapacity;
  checkEncoding(out, kCapacity, "environment", record.environment, true);
  const std::optional<std::size_t> environment = encodedSize(record.environment);
  if (environment && *environment > kApkServiceListCapacity) {
    add(out, kCapacity, "environment", record.environment,
        capacityRule("takes ", *environment, kApkServiceListCapacity));
  }
}

// ---- Rendering ----

constexpr std::size_t kMaxShownString = 48;  // rendered characters before a string is cut
constexpr std::size_t kShownHead = 32;
constexpr std::size_t kShownTail = 12;
constexpr std::size_t kMaxShownList = 64;

// Appends "\uXXXX" for |codePoint|, a surrogate pair above U+FFFF. The operator tool writes
// the same escapes (tools/provision/json_text.h), but this library does not link the tool.
void appendCodePointEscape(std::string& out, std::uint32_t codePoint) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  if (codePoint >= 0x10000) {
    appendCodePointEscape(out, 0xd800 + ((codePoint - 0x10000) >> 10));
    appendCodePointEscape(out, 0xdc00 + ((codePoint - 0x10000) & 0x3ff));
    return;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(codePoint >> shift) & 0xf];
}

// |bytes| as JSON string content, one piece per character, so that a cut never splits one.
std::vector<std::string> jsonCharacters(std::string_view bytes) {
  std::vector<std::string> pieces;
  while (!bytes.empty()) {
    const char c = bytes.front();
    std::size_t length = 1;
    std::string piece;
    if (c == '"' || c == '\\') {
      piece = {'\\', c};
    } else if (c == '\n') {
      piece = "\\n";
    } else if (c == '\t') {
      piece = "\\t";
    } else if (c == '\r') {
      piece = "\\r";
    } else if (c >= 0x20 && c < 0x7f) {
      piece = std::string(1, c);
    } else if (static_cast<unsigned char>(c) < 0x80) {
      appendCodePointEscape(piece, static_cast<unsigned char>(c));
    } else if (const std::size_t sequence = utf8SequenceLength(bytes, 0); sequence > 0) {
      length = sequence;
      appendCodePointEscape(piece, decodeUtf8(bytes.substr(0, sequence)));
    } else {
      appendCodePointEscape(piece, 0xfffd);
    }
    pieces.push_back(std::move(piece));
    bytes.remove_prefix(length);
  }
  return pieces;
}

std::string quoteString(std::string_view bytes) {
  const std::vector<std::string> pieces = jsonCharacters(bytes);
  std::size_t total = 0;
  for (const std::string& piece : pieces) total += piece.size();
  std::string out = "\"";
  if (total <= kMaxShownString) {
    for (const std::string& piece : pieces) out += piece;
    out += '"';
    return out;
  }
  std::size_t head = 0;
  for (std::size_t shown = 0; head < pieces.size() && shown + pieces[head].size() <= kShownHead;
       ++head) {
    shown += pieces[head].size();
    out += pieces[head];
  }
  std::size_t tail = pieces.size();
  for (std::size_t shown = 0; tail > head && shown + pieces[tail - 1].size() <= kShownTail;
       --tail) {
    shown += pieces[tail - 1].size();
  }
  out += "...";
  for (std::size_t i = tail; i < pieces.size(); ++i) out += pieces[i];
  out += joined({"\" (", std::to_string(bytes.size()), " bytes)"});
  return out;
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

// "records[3].nativePath", or "nativePath" without a manifest index.
std::string fieldPath(std::optional<std::size_t> manifestIndex, std::string_view field,
                      std::optional<std::size_t> entry = std::nullopt) {
  std::string path;
  if (manifestIndex) path = joined({"records[", std::to_string(*manifestIndex), "]"});
  if (!field.empty()) {
    if (!path.empty()) path += '.';
    path += field;
    if (entry) path += joined({"[", std::to_string(*entry), "]"});
  }
  return path;
}

// "slot 4 (telemetry-agent)": the identifier only when it is one, else it is the broken field.
std::string slotName(std::size_t slot, const BusinessRecord& record) {
  std::string name = joined({"slot ", std::to_string(slot)});
  if (isNameToken(record.identifier)) name += joined({" (", record.identifier, ")"});
  return name;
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

const char* nameFieldOf(const BusinessRecord& record) {
  return record.apkService ? "apkPackage" : "nativeName";
}

}  // namespace

std::vector<RuleViolation> diagnoseBusinessRecord(const BusinessRecord& record) {
  Violations out;
  if (!record.active) return out;
  checkText(out, RecordRuleStep::Identifier, "identifier", record.identifier, isNameToken,
            kNameTokenRule);
  if (record.apkService) {
    diagnoseApkServiceRecord(record, out);
  } else {
    diagnoseNativeRecord(record, out);
  }
  return out;
}

std::vector<RuleViolation> diagnoseInactiveRecord(const BusinessRecord& record,
                                                  std::span<const std::string> named) {
  Violations out;
  if (record.active) return out;
  const auto held = [named](const char* field, bool empty) {
    return !empty || std::find(named.begin(), named.end(), field) != named.end();
  };
  constexpr RecordRuleStep kInactive = RecordRuleStep::InactiveRecord;
  for (const RecordTextField& field : kRecordTextFields) {
    const std::string& value = record.*field.member;
    if (held(field.name, value.empty())) add(out, kInactive, field.name, value, kInactiveRule);
  }
  if (held("arguments", record.arguments.empty())) {
    add(out, kInactive, "arguments", record.arguments, kInactiveRule);
  }
  if (held("environment", record.environment.empty())) {
    add(out, kInactive, "environment", record.environment, kInactiveRule);
  }
  return out;
}

std::optional<DuplicateIdentity> findDuplicateIdentity(const std::vector<BusinessRecord>& records) {
  // Each key with the position of the active record that entered it first.
  using KeyPositions = std::map<std::string, std::size_t, std::less<>>;
  KeyPositions identifiers;
  KeyPositions names;
  KeyPositions fileNames;
  // Enters |key|, or returns the repetition when an earlier record holds it.
  const auto enter = [](KeyPositions& keys, std::string_view key, std::size_t position,
                        IdentityKind identity) -> std::optional<DuplicateIdentity> {
    const auto [it, inserted] = keys.emplace(key, position);
    if (inserted) return std::nullopt;
    return DuplicateIdentity{it->second, position, identity, std::string(key)};
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const BusinessRecord& record = records[i];
    if (!validateBusinessRecord(record, nullptr)) return std::nullopt;
    if (!record.active) continue;
    std::optional<DuplicateIdentity> duplicate = enter(
        names, record.apkService ? record.apkPackage : record.nativeName, i, IdentityKind::Name);
    if (!duplicate && !record.apkService) {
      duplicate =
          enter(fileNames, programFileName(record.nativePath), i, IdentityKind::ProgramFileName);
    }
    if (!duplicate) duplicate = enter(identifiers, record.identifier, i, IdentityKind::Identifier);
    if (duplicate) return duplicate;
  }
  return std::nullopt;
}

std::string quoteFieldValue(const FieldValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return quoteString(*text);
  if (const auto* list = std::get_if<StringList>(&value)) return quoteList(*list);
  return "";
}

std::string formatRuleViolation(std::size_t slot, const BusinessRecord& record,
                                const RuleViolation& violation,
                                std::optional<std::size_t> manifestIndex) {
  return formatRuleViolations(slot, record, {&violation, 1}, manifestIndex);
}

std::string formatRuleViolations(std::size_t slot, const BusinessRecord& record,
                                 std::span<const RuleViolation> violations,
                                 std::optional<std::size_t> manifestIndex) {
  std::string line = joined({slotName(slot, record), ": "});
  for (std::size_t first = 0; first < violations.size();) {
    const std::string& rule = violations[first].rule;
    std::size_t end = first;
    while (end < violations.size() && violations[end].rule == rule) ++end;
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

std::string formatDuplicateIdentity(const std::vector<BusinessRecord>& records,
                                    const DuplicateIdentity& duplicate,
                                    std::optional<std::size_t> earlierManifestIndex,
                                    std::optional<std::size_t> laterManifestIndex) {
  const BusinessRecord& earlier = records[duplicate.earlier];
  const BusinessRecord& later = records[duplicate.later];
  std::string line = joined({slotName(duplicate.later, later), ": "});
  switch (duplicate.identity) {
    case IdentityKind::Identifier:
      line +=
          joined({fieldPath(laterManifestIndex, "identifier"), " ", quoteString(duplicate.value),
                  " is also the identifier of slot ", std::to_string(duplicate.earlier)});
      if (earlierManifestIndex) {
        line += joined({" (", fieldPath(earlierManifestIndex, "identifier"), ")"});
      }
      line += ": identifiers must differ between active records";
      break;
    case IdentityKind::Name:
      line += joined({fieldPath(laterManifestIndex, nameFieldOf(later)), " ",
                      quoteString(duplicate.value), " is also the name of ",
                      slotName(duplicate.earlier, earlier), ", its ",
                      fieldPath(earlierManifestIndex, nameFieldOf(earlier)),
                      ": names (nativeName and apkPackage, the two kinds together) must differ "
                      "between active records"});
      break;
    case IdentityKind::ProgramFileName:
      line += joined(
          {fieldPath(laterManifestIndex, "nativePath"), " ", quoteString(later.nativePath),
           " ends in the program file name ", quoteString(duplicate.value), ", as does ",
           slotName(duplicate.earlier, earlier), ", its ",
           fieldPath(earlierManifestIndex, "nativePath"), " ", quoteString(earlier.nativePath),
           ": the last segments of nativePath must differ between active native "
           "records"});
      break;
  }
  line += "; change one of the two or deactivate one";
  return line;
}

}  // namespace business
