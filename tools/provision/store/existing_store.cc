#include "tools/provision/store/existing_store.h"

#include <sys/stat.h>

#include <cerrno>

#include "records/record_file.h"

namespace business {

ExistingStoreFacts loadExistingStore(const std::string& records, const BusinessKey& key) {
  ExistingStoreFacts facts;
  facts.load = loadBusinessRecords(records, key, facts.records);
  switch (facts.load.step) {
    case RecordLoadStep::None:
      facts.verdict = ExistingStore::Loaded;
      break;
    case RecordLoadStep::Open:
      // Gone since it was examined, or unusable.
      facts.verdict =
          facts.load.file.error == ENOENT ? ExistingStore::Gone : ExistingStore::Unreadable;
      break;
    case RecordLoadStep::TypeOrSize:
      facts.verdict =
          facts.load.file.type == S_IFREG ? ExistingStore::NoStore : ExistingStore::Unreadable;
      if (facts.verdict == ExistingStore::NoStore) facts.kind = kindOfFile(records);
      break;
    case RecordLoadStep::Read:
      facts.verdict = ExistingStore::Unreadable;
      break;
    default:
      facts.verdict = ExistingStore::NotOpening;
      break;
  }
  return facts;
}

}  // namespace business
