#include "validation/duplicate_identities.h"

#include <set>
#include <string_view>

#include "common/error_text.h"
#include "validation/record_rules.h"

namespace business {
namespace {

// std::string orders by unsigned byte-wise comparison, a prefix first.
using KeySet = std::set<std::string, std::less<>>;

// Inserts |key|; false when it was already there.
bool insertNew(KeySet& set, std::string_view key) { return set.emplace(key).second; }

}  // namespace

bool checkDuplicateIdentities(const std::vector<BusinessRecord>& records, std::string* errorText) {
  KeySet identifiers;
  KeySet names;
  KeySet fileNames;
  for (const BusinessRecord& record : records) {
    if (!validateBusinessRecord(record, errorText)) return false;
    if (!record.active) continue;
    const bool nameIsNew = record.apkService
                               ? insertNew(names, record.apkPackage)
                               : insertNew(names, record.nativeName) &&
                                     insertNew(fileNames, programFileName(record.nativePath));
    const bool identifierIsNew = insertNew(identifiers, record.identifier);
    if (!nameIsNew || !identifierIsNew) {
      setErrorText(errorText, "business record set contains a duplicate identity");
      return false;
    }
  }
  return true;
}

std::string_view programFileName(std::string_view nativePath) {
  const std::size_t slash = nativePath.rfind('/');
  return slash == std::string_view::npos ? nativePath : nativePath.substr(slash + 1);
}

}  // namespace business
