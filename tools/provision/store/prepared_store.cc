#include "tools/provision/store/prepared_store.h"

#include "records/record_file.h"
#include "tools/provision/system/stopped.h"

namespace business {
namespace {

// An inactive record that names fields: sealing would drop what it names.
PrepareFacts checkInactiveRecords(const Manifest& manifest) {
  for (std::size_t slot = 0; slot < manifest.slots.size(); ++slot) {
    std::vector<RuleViolation> violations =
        diagnoseInactiveRecord(manifest.slots[slot], manifest.namedFields[slot]);
    if (!violations.empty()) {
      PrepareFacts facts = stopped<PrepareFacts>(PrepareStep::InactiveRecord);
      facts.slot = slot;
      facts.violations = std::move(violations);
      return facts;
    }
  }
  return {};
}

// The first record from |slot| on that breaks a rule, with every rule it breaks, and how many
// records after it break one too.
PrepareFacts ruleRefusal(const Manifest& manifest, std::size_t slot) {
  PrepareFacts facts = stopped<PrepareFacts>(PrepareStep::RecordRule);
  for (; slot < manifest.slots.size(); ++slot) {
    std::vector<RuleViolation> violations = diagnoseBusinessRecord(manifest.slots[slot]);
    if (violations.empty()) continue;
    if (facts.violations.empty()) {
      facts.slot = slot;
      facts.violations = std::move(violations);
    } else {
      ++facts.othersBreaking;
    }
  }
  return facts;
}

}  // namespace

PrepareFacts prepareStore(const BusinessKey& key, const std::string& manifestOperand,
                          PreparedStore& store) {
  PrepareFacts facts = stopped<PrepareFacts>(PrepareStep::Manifest);
  facts.manifest = readManifest(manifestOperand, store.manifest);
  if (facts.manifest.failed()) return facts;
  if (facts = checkInactiveRecords(store.manifest); facts.failed()) return facts;
  // Sealing validates every record as it encodes it, in slot order, as the inspector does; the
  // diagnosis says every rule the first refused record breaks. Repeated identities are looked
  // for once every record is valid.
  const SealFacts sealed = sealRecordSlots(store.manifest.slots, key, store.image);
  if (sealed.step == SealStep::RecordRule) return ruleRefusal(store.manifest, sealed.slot);
  if (sealed.failed()) {
    facts = stopped<PrepareFacts>(PrepareStep::Seal);
    facts.seal = sealed;
    facts.slot = sealed.slot;
    return facts;
  }
  if (std::vector<DuplicateIdentity> duplicates = findDuplicateIdentities(store.manifest.slots);
      !duplicates.empty()) {
    facts = stopped<PrepareFacts>(PrepareStep::SharedIdentity);
    facts.duplicates = std::move(duplicates);
    return facts;
  }
  if (openRecordImage(store.image, key, store.loaded).failed() ||
      store.loaded != store.manifest.slots) {
    return stopped<PrepareFacts>(PrepareStep::LoadBack);
  }
  return {};
}

}  // namespace business
