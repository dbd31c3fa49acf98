#include "validation/duplicate_identities.h"

#include <algorithm>
#include <string_view>

#include "common/error_text.h"
#include "validation/record_rules.h"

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

// The position of the first active record whose key (|keyOf| gives it, or false when the record
// has none in this set) an earlier active record already has, or |none|. |keys| is scratch room,
// reused from one set to the next.
template <typename KeyOf>
std::size_t firstRepetition(const std::vector<BusinessRecord>& records, std::vector<Key>& keys,
                            std::size_t none, KeyOf keyOf) {
  keys.clear();
  for (std::size_t position = 0; position < records.size(); ++position) {
    std::string_view key;
    if (records[position].active && keyOf(records[position], &key)) {
      keys.push_back({key, position});
    }
  }
  std::sort(keys.begin(), keys.end(), keyBefore);
  // In each run of equal keys the first stands for the earliest record and every later one is a
  // repetition; the earliest repetition of all is where a walk in list order would meet one.
  std::size_t first = none;
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i].bytes == keys[i - 1].bytes) first = std::min(first, keys[i].position);
  }
  return first;
}

// The position of the first record that repeats, from an earlier active record, its identifier,
// its name (nativeName and apkPackage share one set) or, for a native record, the file name of
// its nativePath; records.size() when none does. The three sets are independent: one byte string
// may stand in two of them without conflict.
std::size_t firstRepeatedKey(const std::vector<BusinessRecord>& records) {
  std::vector<Key> keys;
  keys.reserve(records.size());
  const std::size_t none = records.size();
  const std::size_t identifier =
      firstRepetition(records, keys, none, [](const BusinessRecord& record, std::string_view* key) {
        *key = record.identifier;
        return true;
      });
  const std::size_t name =
      firstRepetition(records, keys, none, [](const BusinessRecord& record, std::string_view* key) {
        *key = record.apkService ? record.apkPackage : record.nativeName;
        return true;
      });
  const std::size_t fileName =
      firstRepetition(records, keys, none, [](const BusinessRecord& record, std::string_view* key) {
        *key = programFileName(record.nativePath);
        return !record.apkService;
      });
  return std::min({identifier, name, fileName});
}

}  // namespace

bool checkDuplicateIdentities(const std::vector<BusinessRecord>& records, std::string* errorText) {
  const std::size_t repeated = firstRepeatedKey(records);
  // Validation runs on every record up to and including the first repetition: a record that
  // fails it there is reported before the repetition, and within one record validation comes
  // first.
  const std::size_t validated = std::min(repeated + 1, records.size());
  for (std::size_t position = 0; position < validated; ++position) {
    if (!validateBusinessRecord(records[position], errorText)) return false;
  }
  if (repeated < records.size()) {
    setErrorText(errorText, "business record set contains a duplicate identity");
    return false;
  }
  return true;
}

std::string_view programFileName(std::string_view nativePath) {
  const std::size_t slash = nativePath.rfind('/');
  return slash == std::string_view::npos ? nativePath : nativePath.substr(slash + 1);
}

}  // namespace business
