#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/business_record.h"
#include "validation/record_rules.h"

namespace business {

inline constexpr std::string_view kDuplicateIdentity =
    "business record set contains a duplicate identity";

// The three identities that no two active records may share.
enum class IdentityKind : std::uint8_t {
  Name,             // nativeName and apkPackage, both kinds in one set
  ProgramFileName,  // the last segment of a native record's nativePath
  Identifier,
};

// One active record that repeats an identity of an earlier active record.
struct DuplicateIdentity {
  std::size_t earlier = 0;  // the first record, in list order, that holds the value
  std::size_t later = 0;    // the record that repeats it
  IdentityKind identity = IdentityKind::Identifier;
  std::string value;  // the identifier, name or program file name the two share

  bool operator==(const DuplicateIdentity&) const = default;
};

// What checkDuplicateIdentities found, for a caller that wants more than its message.
struct DuplicateCheckFacts {
  // The record that failed validateBusinessRecord, and the step it failed; or nothing.
  std::optional<std::size_t> invalidRecord;
  RecordRuleStep failedStep = RecordRuleStep::None;
  // The repetition that failed the check, when validation did not fail first.
  std::optional<DuplicateIdentity> duplicate;
};

// checkDuplicateIdentities validates every record again and rejects a list in which an active
// record repeats, from an earlier active record, the identifier, the name (nativeName and
// apkPackage share one set) or, for native records, the file name of nativePath. The first
// failing record, in list order, decides the message; within one record validation comes
// first, then the name, the program file name and the identifier, in that order.
bool checkDuplicateIdentities(const std::vector<BusinessRecord>& records, std::string* errorText,
                              DuplicateCheckFacts* facts = nullptr);

// findDuplicateIdentities lists every repetition among the active records of |records|, each
// with the earliest record that holds the value, in the order the check's walk meets them: by
// the repeating record, then by identity in the order of IdentityKind. Records are not
// validated. The first entry is the repetition on which checkDuplicateIdentities fails when no
// record up to it breaks a rule.
std::vector<DuplicateIdentity> findDuplicateIdentities(const std::vector<BusinessRecord>& records);

// The program file name of a native record: the part of |nativePath| after its last "/", or the
// whole path when it holds none.
std::string_view programFileName(std::string_view nativePath);

}  // namespace business
