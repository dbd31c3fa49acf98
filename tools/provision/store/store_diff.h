#pragma once

// What a seal changes in an existing record store, slot by slot, and the generations that do
// not rise with it, as values; messages/diff_messages.h words them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/business_record.h"
#include "tools/provision/manifest/manifest.h"

namespace business {

enum class SlotChangeKind {
  Added,        // an active record where there was none, or where one moved away
  Changed,      // a different record, active or not, in the slot
  Deactivated,  // the manifest names the slot's record as inactive
  Removed,      // the record of the slot is in the store no more
  Moved,        // an active record now in another slot, under the same identifier
};

struct SlotChange {
  std::size_t slot = 0;  // for Moved, the slot the record leaves
  SlotChangeKind kind = SlotChangeKind::Changed;
  std::string identifier;  // of the new record, or of the old one when it leaves; may be empty
  std::size_t toSlot = 0;  // for Moved, the slot it goes to
  // For Changed and Moved: the fields that differ, by their names in a manifest (identifier,
  // nativeName, ..., arguments, environment, kind, active), and the generations before and after.
  std::vector<std::string> changedFields;
  std::uint32_t generationBefore = 0;
  std::uint32_t generationAfter = 0;
};

// A record whose generation does not rise: it goes down, or the record's content (any field the
// fingerprint covers) changes while the generation stays, its deactivation too.
struct GenerationIssue {
  std::size_t slot = 0;  // where the record is in the new store
  std::string identifier;
  std::uint32_t before = 0;
  std::uint32_t after = 0;   // below |before|, or equal to it for a changed record
  bool deactivated = false;  // an active record the manifest names inactive, generation kept
};

// An active record that the manifest leaves out: it goes from the store, its slot sealed as an
// inactive slot of generation 0, without a generation that says so.
struct RemovedRecord {
  std::size_t slot = 0;
  std::string identifier;
  std::uint32_t generation = 0;
};

struct StoreDiff {
  // In slot order; a slot's record that leaves it comes before the one that arrives.
  std::vector<SlotChange> changes;
  std::vector<GenerationIssue> generationIssues;  // in slot order
  std::vector<RemovedRecord> removedRecords;      // in slot order
};

// diffStores compares the 128 records of a store with those |manifest| seals in their place. A
// record is the same record in both when its identifier is, both active: when it is in another
// slot, that is one move, not a removal and an addition. A generation goes down when a slot the
// manifest names (or a record that moved) has a lower one than before; the generation of a
// record whose content changed is kept when it is the same as before.
StoreDiff diffStores(const std::vector<BusinessRecord>& before, const Manifest& manifest);

}  // namespace business
