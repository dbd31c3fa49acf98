#pragma once

// What an existing RECORDS holds when seal is about to replace it: the records, or why it does
// not load and whether it may be replaced all the same.

#include <optional>
#include <string>
#include <vector>

#include "common/business_key_buffer.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"
#include "tools/provision/store/file_kind.h"
#include "tools/provision/store/store_survey.h"

namespace business {

enum class ExistingStore : std::uint8_t {
  Loaded,      // |records| holds the store
  Gone,        // there is no file any more
  Unreadable,  // it cannot be opened or read; |load| says why
  NoStore,     // a regular file of another size, of |kind|: never a store, even with --force
  // A file of a store's size whose slot headers are not all a record slot's (|survey|), of
  // |kind|: no store either, even with --force.
  BrokenHeaders,
  // A file of 128 intact slot headers that does not load under the key: a store of another key
  // or a damaged one, as |survey| tells; --force replaces it.
  NotOpening,
};

struct ExistingStoreFacts {
  ExistingStore verdict = ExistingStore::Loaded;
  RecordLoadFacts load;
  FileKind kind = FileKind::Other;
  std::vector<BusinessRecord> records;  // all of them, or those of the slots before the fault
  StoreSurvey survey;                   // for BrokenHeaders and NotOpening
};

// loadExistingStore loads the store at |records| under |key|, as the inspector does, and looks
// at every slot of one that does not load.
ExistingStoreFacts loadExistingStore(const std::string& records, const BusinessKey& key);

}  // namespace business
