#include "validation/duplicate_identities.h"

#include <algorithm>
#include <string_view>

#include "common/error_text.h"

namespace business {
namespace {

// One key of one active record: a view of the record's own string, not a copy.
struct Key {
  std::string_view bytes;
  std::size_t position;  // of the record in the list
};

// Puts equal keys next to each other, in list order. Only equality matters, so any order that
// groups equal keys will do; comparing lengths first settles most pairs without their bytes.
bool keyBefore(const Key& a, const Key& b) {
  if (a.bytes.size() != b.bytes.size()) return a.bytes.size() < b.bytes.size();
  const int order = a.bytes.compare(b.bytes);
  return order != 0 ? order < 0 : a.position < b.position;
}

// The key of |record| in the set of |identity|, or false when the record has none there.
bool keyOf(const BusinessRecord& record, IdentityKind identity, std::string_view* key) {
  switch (identity) {
    case IdentityKind::Name:
      *key = record.apkService ? record.apkPackage : record.nativeName;
      return true;
    case IdentityKind::ProgramFileName:
      *key = programFileName(record.nativePath);
      return !record.apkService;
    case IdentityKind::Identifier:
      *key = record.identifier;
      return true;
  }
  return false;
}

constexpr IdentityKind kIdentities[] = {IdentityKind::Name, IdentityKind::ProgramFileName,
                                        IdentityKind::Identifier};

// Calls |repeated(earlier, later, key)| for every active record that repeats, in the set of
// |identity|, the key of an earlier active record. |keys| is scratch room, reused from one set
// to the next.
template <typename Repeated>
void eachRepetition(const std::vector<BusinessRecord>& records, IdentityKind identity,
                    std::vector<Key>& keys, Repeated repeated) {
  keys.clear();
  for (std::size_t position = 0; position < records.size(); ++position) {
    std::string_view key;
    if (records[position].active && keyOf(records[position], identity, &key)) {
      keys.push_back({key, position});
    }
  }
  std::sort(keys.begin(), keys.end(), keyBefore);
  // In each run of equal keys the first stands for the earliest record and every later one is
  // a repetition of it.
  std::size_t runStart = 0;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].bytes != keys[runStart].bytes) {
      runStart = i;
    } else {
      repeated(keys[runStart].position, keys[i].position, keys[i].bytes);
    }
  }
}

// Whether a repetition by |laterA| in |identityA| is met before one by |laterB| in |identityB|.
bool metBefore(std::size_t laterA, IdentityKind identityA, std::size_t laterB,
               IdentityKind identityB) {
  return laterA != laterB ? laterA < laterB : identityA < identityB;
}

// The first repetition a walk in list order meets, or nothing.
std::optional<DuplicateIdentity> firstRepetition(const std::vector<BusinessRecord>& records) {
  std::vector<Key> keys;
  keys.reserve(records.size());
  std::optional<Key> first;  // the earlier record and the key of the first repetition
  std::size_t firstLater = 0;
  IdentityKind firstIdentity = IdentityKind::Name;
  for (const IdentityKind identity : kIdentities) {
    eachRepetition(records, identity, keys,
                   [&](std::size_t earlier, std::size_t later, std::string_view key) {
                     if (!first || metBefore(later, identity, firstLater, firstIdentity)) {
                       first = Key{key, earlier};
                       firstLater = later;
                       firstIdentity = identity;
                     }
                   });
  }
  if (!first) return std::nullopt;
  return DuplicateIdentity{first->position, firstLater, firstIdentity, std::string(first->bytes)};
}

}  // namespace

bool checkDuplicateIdentities(const std::vector<BusinessRecord>& records, std::string* errorText,
                              DuplicateCheckFacts* facts) {
  if (facts != nullptr) *facts = {};
  std::optional<DuplicateIdentity> repeated = firstRepetition(records);
  // Validation runs on every record up to and including the first repetition: a record that
  // fails it there is reported before the repetition, and within one record validation comes
  // first.
  const std::size_t validated = repeated ? repeated->later + 1 : records.size();
  for (std::size_t position = 0; position < validated; ++position) {
    RecordRuleStep step = RecordRuleStep::Identifier;
    if (!validateBusinessRecord(records[position], errorText, &step)) {
      if (facts != nullptr) {
        facts->invalidRecord = position;
        facts->failedStep = step;
      }
      return false;
    }
  }
  if (!repeated) return true;
  setErrorText(errorText, kDuplicateIdentity);
  if (facts != nullptr) facts->duplicate = std::move(repeated);
  return false;
}

std::vector<DuplicateIdentity> findDuplicateIdentities(const std::vector<BusinessRecord>& records) {
  std::vector<Key> keys;
  keys.reserve(records.size());
  std::vector<DuplicateIdentity> found;
  for (const IdentityKind identity : kIdentities) {
    eachRepetition(records, identity, keys,
                   [&](std::size_t earlier, std::size_t later, std::string_view key) {
                     found.push_back({earlier, later, identity, std::string(key)});
                   });
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const DuplicateIdentity& a, const DuplicateIdentity& b) {
                     return metBefore(a.later, a.identity, b.later, b.identity);
                   });
  return found;
}

std::string_view programFileName(std::string_view nativePath) {
  const std::size_t slash = nativePath.rfind('/');
  return slash == std::string_view::npos ? nativePath : nativePath.substr(slash + 1);
}

}  // namespace business
