#include "tools/provision/store_diff.h"

#include "tools/provision/record_messages.h"

namespace business {
namespace {

SlotChangeKind kindOfChange(const BusinessRecord& before, const BusinessRecord& after, bool named) {
  if (after.active) return before.active ? SlotChangeKind::Changed : SlotChangeKind::Added;
  if (!named) return SlotChangeKind::Removed;
  return before.active ? SlotChangeKind::Deactivated : SlotChangeKind::Changed;
}

const char* verbOf(SlotChangeKind kind) {
  switch (kind) {
    case SlotChangeKind::Added:
      return "added";
    case SlotChangeKind::Changed:
      return "changed";
    case SlotChangeKind::Deactivated:
      return "deactivated";
    case SlotChangeKind::Removed:
      return "removed";
  }
  return "changed";
}

std::string slotAndIdentifier(std::size_t slot, const std::string& identifier) {
  BusinessRecord named;
  named.identifier = identifier;
  return recordName(slot, named);
}

}  // namespace

StoreDiff diffStores(const std::vector<BusinessRecord>& before, const Manifest& manifest) {
  StoreDiff diff;
  for (std::size_t slot = 0; slot < before.size() && slot < manifest.slots.size(); ++slot) {
    const BusinessRecord& old = before[slot];
    const BusinessRecord& now = manifest.slots[slot];
    const bool named = manifest.recordOfSlot[slot].has_value();
    if (named && now.generation < old.generation) {
      diff.generationDrops.push_back({slot,
                                      std::string(now.active ? now.identifier : old.identifier),
                                      old.generation, now.generation});
    }
    if (old == now) continue;
    diff.changes.push_back({slot, kindOfChange(old, now, named),
                            std::string(now.active ? now.identifier : old.identifier)});
  }
  return diff;
}

std::string slotChangeLine(const SlotChange& change) {
  std::string line =
      std::string(verbOf(change.kind)) + " " + slotAndIdentifier(change.slot, change.identifier);
  if (change.identifier.empty()) line += " (inactive)";
  return line;
}

std::string generationDropLine(const GenerationDrop& drop) {
  return slotAndIdentifier(drop.slot, drop.identifier) + ": generation goes down from " +
         std::to_string(drop.before) + " to " + std::to_string(drop.after);
}

}  // namespace business
