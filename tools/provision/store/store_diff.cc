#include "tools/provision/store/store_diff.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include "model/record_fields.h"

namespace business {
namespace {

// The slot of each active record, by identifier. Neither a store that loads nor a manifest that
// is checked holds two active records with one identifier.
using SlotsByIdentifier = std::map<std::string_view, std::size_t>;

SlotsByIdentifier activeSlots(const std::vector<BusinessRecord>& records) {
  SlotsByIdentifier slots;
  for (std::size_t slot = 0; slot < records.size(); ++slot) {
    if (records[slot].active) slots.emplace(records[slot].identifier, slot);
  }
  return slots;
}

// The slot of the active record |record| in the other store, when it is in another slot there.
std::optional<std::size_t> otherSlotOf(const BusinessRecord& record, std::size_t slot,
                                       const SlotsByIdentifier& other) {
  if (!record.active) return std::nullopt;
  const auto found = other.find(record.identifier);
  if (found == other.end() || found->second == slot) return std::nullopt;
  return found->second;
}

// The fields in which |after| differs from |before|, by their names in a manifest.
std::vector<std::string> fieldsThatDiffer(const BusinessRecord& before,
                                          const BusinessRecord& after) {
  std::vector<std::string> fields;
  for (const RecordTextField& field : kRecordTextFields) {
    if (before.*field.member != after.*field.member) fields.emplace_back(field.name);
  }
  for (const RecordListField& field : kRecordListFields) {
    if (before.*field.member != after.*field.member) fields.emplace_back(field.name);
  }
  if (before.apkService != after.apkService) fields.emplace_back("kind");
  if (before.active != after.active) fields.emplace_back("active");
  return fields;
}

SlotChange changeOf(std::size_t slot, SlotChangeKind kind, const BusinessRecord& before,
                    const BusinessRecord& after) {
  SlotChange change;
  change.slot = slot;
  change.kind = kind;
  const bool leaves = kind == SlotChangeKind::Removed || kind == SlotChangeKind::Deactivated;
  change.identifier = !leaves && after.active ? after.identifier : before.identifier;
  if (kind == SlotChangeKind::Changed || kind == SlotChangeKind::Moved) {
    change.changedFields = fieldsThatDiffer(before, after);
    change.generationBefore = before.generation;
    change.generationAfter = after.generation;
  }
  return change;
}

SlotChangeKind kindOfChange(const BusinessRecord& before, const BusinessRecord& after, bool named) {
  if (after.active) return before.active ? SlotChangeKind::Changed : SlotChangeKind::Added;
  if (!named) return SlotChangeKind::Removed;
  return before.active ? SlotChangeKind::Deactivated : SlotChangeKind::Changed;
}

// The generation issue of a record that is |after| in |slot| and was |before|, when it has one.
// A changed record keeps its generation only as the same record: under another identifier it is
// no record a device compares with the old one. An active record that goes inactive changes as
// any other does, and needs a generation that says so.
void addGenerationIssue(std::size_t slot, const BusinessRecord& before, const BusinessRecord& after,
                        StoreDiff* diff) {
  const bool lowered = after.generation < before.generation;
  const bool same = after.generation == before.generation && before.active && before != after;
  const bool deactivated = same && !after.active;
  const bool kept = same && after.active && before.identifier == after.identifier;
  if (!lowered && !kept && !deactivated) return;
  diff->generationIssues.push_back(
      {slot, std::string(after.active ? after.identifier : before.identifier), before.generation,
       after.generation, deactivated});
}

}  // namespace

StoreDiff diffStores(const std::vector<BusinessRecord>& before, const Manifest& manifest) {
  StoreDiff diff;
  const std::vector<BusinessRecord>& after = manifest.slots;
  const SlotsByIdentifier slotsBefore = activeSlots(before);
  const SlotsByIdentifier slotsAfter = activeSlots(after);
  for (std::size_t slot = 0; slot < before.size() && slot < after.size(); ++slot) {
    const BusinessRecord& old = before[slot];
    const BusinessRecord& now = after[slot];
    const std::optional<std::size_t> movedTo = otherSlotOf(old, slot, slotsAfter);
    const std::optional<std::size_t> movedFrom = otherSlotOf(now, slot, slotsBefore);
    if (movedTo) {
      SlotChange move = changeOf(slot, SlotChangeKind::Moved, old, after[*movedTo]);
      move.toSlot = *movedTo;
      diff.changes.push_back(std::move(move));
    }
    if (movedFrom) addGenerationIssue(slot, before[*movedFrom], now, &diff);
    if (!movedTo && !movedFrom) {
      const bool named = manifest.recordOfSlot[slot].has_value();
      if (named) addGenerationIssue(slot, old, now, &diff);
      if (old == now) continue;
      const SlotChangeKind kind = kindOfChange(old, now, named);
      diff.changes.push_back(changeOf(slot, kind, old, now));
      if (kind == SlotChangeKind::Removed && old.active) {
        diff.removedRecords.push_back({slot, std::string(old.identifier), old.generation});
      }
      continue;
    }
    // The slot's old and new records are two records: what leaves without moving is removed,
    // what arrives without moving is added, and an inactive record left behind goes unsaid.
    if (!movedTo && old.active) {
      diff.changes.push_back(changeOf(slot, SlotChangeKind::Removed, old, now));
      diff.removedRecords.push_back({slot, std::string(old.identifier), old.generation});
    }
    if (!movedFrom && now.active) {
      diff.changes.push_back(changeOf(slot, SlotChangeKind::Added, old, now));
    }
  }
  return diff;
}

}  // namespace business
