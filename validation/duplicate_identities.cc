#include "validation/duplicate_identities.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "common/error_text.h"

namespace business {
namespace {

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
constexpr std::size_t kIdentityCount = std::size(kIdentities);

std::uint32_t hashOf(std::string_view key) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

// The three sets of keys, for membership only: open addressing over tables of twice as many
// entries as there are records, all three in one vector. An entry holds the key's hash and the
// position of the record it came from, whose field is the key.
class KeySets {
 public:
  explicit KeySets(const std::vector<BusinessRecord>& records) : records_(records) {
    while (capacity_ < 2 * records.size()) capacity_ *= 2;
    entries_.resize(kIdentityCount * capacity_);
  }

  // Enters |key| of the record at |position| into the set of |identity|, or returns the
  // position of the earlier record that holds it already.
  std::optional<std::size_t> enter(IdentityKind identity, std::string_view key,
                                   std::size_t position) {
    const std::uint32_t hash = hashOf(key);
    Entry* table = entries_.data() + static_cast<std::size_t>(identity) * capacity_;
    for (std::size_t i = hash & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
      Entry& entry = table[i];
      if (entry.holder == 0) {
        entry = {hash, static_cast<std::uint32_t>(position + 1)};
        return std::nullopt;
      }
      std::string_view held;
      if (entry.hash == hash && keyOf(records_[entry.holder - 1], identity, &held) && held == key) {
        return entry.holder - 1;
      }
    }
  }

 private:
  struct Entry {
    std::uint32_t hash = 0;
    std::uint32_t holder = 0;  // position + 1 of the record whose key this is; 0 when free
  };
  const std::vector<BusinessRecord>& records_;
  std::size_t capacity_ = 16;
  std::vector<Entry> entries_;
};

// Walks |records| in list order as the duplicate check does: for each record, |before(position)|
// first (false ends the walk), then, for an active record, each of its keys in the order of
// IdentityKind, calling |repeated(duplicate)| for a key an earlier active record holds (false
// ends the walk). Returns false when a callback ended it.
template <typename Before, typename Repeated>
bool walkIdentities(const std::vector<BusinessRecord>& records, Before before, Repeated repeated) {
  KeySets sets(records);
  for (std::size_t position = 0; position < records.size(); ++position) {
    if (!before(position)) return false;
    const BusinessRecord& record = records[position];
    if (!record.active) continue;
    for (const IdentityKind identity : kIdentities) {
      std::string_view key;
      if (!keyOf(record, identity, &key)) continue;
      if (const std::optional<std::size_t> earlier = sets.enter(identity, key, position);
          earlier && !repeated(DuplicateIdentity{*earlier, position, identity, std::string(key)})) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

DuplicateCheckFacts findIdentityFault(const std::vector<BusinessRecord>& records) {
  DuplicateCheckFacts found;
  walkIdentities(
      records,
      [&](std::size_t position) {
        found.failedRule = findBrokenRule(records[position]);
        if (found.failedRule == RecordRuleStep::None) return true;
        found.step = DuplicateCheckStep::RecordRule;
        found.record = position;
        return false;
      },
      [&](DuplicateIdentity duplicate) {
        found.step = DuplicateCheckStep::DuplicateIdentity;
        found.record = duplicate.later;
        found.duplicate = std::move(duplicate);
        return false;
      });
  return found;
}

std::string_view duplicateCheckMessage(const DuplicateCheckFacts& facts) {
  switch (facts.step) {
    case DuplicateCheckStep::RecordRule:
      return ruleStepMessage(facts.failedRule);
    case DuplicateCheckStep::DuplicateIdentity:
      return kDuplicateIdentity;
    case DuplicateCheckStep::None:
      break;
  }
  return {};
}

bool checkDuplicateIdentities(const std::vector<BusinessRecord>& records, std::string* errorText) {
  const DuplicateCheckFacts facts = findIdentityFault(records);
  if (!facts.failed()) return true;
  setErrorText(errorText, duplicateCheckMessage(facts));
  return false;
}

std::vector<DuplicateIdentity> findDuplicateIdentities(const std::vector<BusinessRecord>& records) {
  std::vector<DuplicateIdentity> found;
  walkIdentities(
      records, [](std::size_t) { return true; },
      [&found](DuplicateIdentity duplicate) {
        found.push_back(std::move(duplicate));
        return true;
      });
  return found;
}

std::string_view programFileName(std::string_view nativePath) {
  const std::size_t slash = nativePath.rfind('/');
  return slash == std::string_view::npos ? nativePath : nativePath.substr(slash + 1);
}

}  // namespace business
