#pragma once

// The duplicate check over a whole record list: no identifier, name or program file name held
// by two active records, every record validated again on the way.

#include <cstddef>
#include <cstdint>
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

// The step at which the duplicate check stopped.
enum class DuplicateCheckStep : std::uint8_t {
  None,               // every record valid, no identity repeated
  RecordRule,         // the record at |record| breaks |failedRule|
  DuplicateIdentity,  // the record at |record| repeats |duplicate|
};

struct DuplicateCheckFacts {
  DuplicateCheckStep step = DuplicateCheckStep::None;
  std::size_t record = 0;  // the position of the record that failed
  RecordRuleStep failedRule = RecordRuleStep::None;
  DuplicateIdentity duplicate;

  bool failed() const { return step != DuplicateCheckStep::None; }
};

// findIdentityFault validates every record again and finds the first record, in list order,
// that breaks a rule or repeats, from an earlier active record, the identifier, the name
// (nativeName and apkPackage share one set) or, for native records, the file name of
// nativePath. Within one record validation comes first, then the name, the program file name
// and the identifier, in that order.
DuplicateCheckFacts findIdentityFault(const std::vector<BusinessRecord>& records);

// duplicateCheckMessage is the message of a failed check: the rule step's message of
// validation, or kDuplicateIdentity.
std::string_view duplicateCheckMessage(const DuplicateCheckFacts& facts);

// checkDuplicateIdentities is findIdentityFault's verdict: on failure the error text is
// replaced by duplicateCheckMessage.
bool checkDuplicateIdentities(const std::vector<BusinessRecord>& records, std::string* errorText);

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
