#pragma once

// What seal and check do with a manifest before anything is written: its records checked with
// the inspector's rules, sealed under the key and loaded back as the inspector loads them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/business_key_buffer.h"
#include "common/bytes.h"
#include "model/business_record.h"
#include "records/record_sealing.h"
#include "tools/provision/manifest/manifest.h"
#include "tools/provision/manifest/manifest_input.h"
#include "validation/duplicate_identities.h"
#include "validation/record_diagnosis.h"

namespace business {

// The store that sealing a manifest under a key gives, and the records it loads back to.
struct PreparedStore {
  Manifest manifest;
  Bytes image;
  std::vector<BusinessRecord> loaded;
};

enum class PrepareStep : std::uint8_t {
  None,
  Manifest,        // |manifest| says why it was not read
  InactiveRecord,  // the inactive record of |slot| names the fields of |violations|
  RecordRule,      // the record of |slot| breaks |violations|; |othersBreaking| more break one
  SharedIdentity,  // two active records share each identity of |duplicates|
  Seal,            // sealing stopped as |seal| says
  LoadBack,        // the sealed store does not load back to the manifest's records
};

struct PrepareFacts {
  PrepareStep step = PrepareStep::None;
  ManifestInputFacts manifest;
  std::size_t slot = 0;
  std::vector<RuleViolation> violations;
  std::size_t othersBreaking = 0;
  std::vector<DuplicateIdentity> duplicates;
  SealFacts seal;

  bool failed() const { return step != PrepareStep::None; }
};

// prepareStore reads the manifest |manifestOperand| into |store|, checks its records and seals
// them under |key|: every record against the rules in slot order, as the inspector does, then
// the set. It stops at what a device would refuse or sealing would change: an inactive record
// that names fields, the first record that breaks a rule, identities that two active records
// share.
PrepareFacts prepareStore(const BusinessKey& key, const std::string& manifestOperand,
                          PreparedStore& store);

}  // namespace business
