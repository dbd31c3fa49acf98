#pragma once

// What each slot of a file of a store's size is under a key, for a store that does not load: the
// load stops at the first slot that fails, the survey looks at all 128, so that the tool can tell
// a file that is no store from a store of another key and from a damaged one.

#include <cstddef>
#include <vector>

#include "common/business_key_buffer.h"
#include "common/bytes.h"

namespace business {

struct StoreSurvey {
  std::vector<std::size_t> brokenHeaders;  // slots whose header is not that of a record slot
  std::vector<std::size_t> notOpening;     // slots with a header that do not open under the key
  // Slots that open but hold no record the inspector accepts: not encoded as one, breaking a
  // rule, another generation in the header than inside, or repeating an identity of an earlier
  // active record.
  std::vector<std::size_t> notRecords;

  // Every header is a record slot's and no slot opens: a store sealed under another key.
  bool ofAnotherKey() const;
};

// surveyStore looks at every slot of the 65536-byte |image| under |key|.
StoreSurvey surveyStore(ByteView image, const BusinessKey& key);

}  // namespace business
