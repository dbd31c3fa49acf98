#pragma once

// What a seal changes in an existing record store, slot by slot.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/business_record.h"
#include "tools/provision/manifest.h"

namespace business {

enum class SlotChangeKind {
  Added,        // an active record where there was none
  Changed,      // a different record, active or not, in the slot
  Deactivated,  // the manifest names the slot's record as inactive
  Removed,      // the manifest no longer names the slot
};

struct SlotChange {
  std::size_t slot = 0;
  SlotChangeKind kind = SlotChangeKind::Changed;
  std::string identifier;  // of the new record, or of the old one when it leaves; may be empty
};

// A record that the manifest names with a lower generation than the store holds.
struct GenerationDrop {
  std::size_t slot = 0;
  std::string identifier;
  std::uint32_t before = 0;
  std::uint32_t after = 0;
};

struct StoreDiff {
  std::vector<SlotChange> changes;  // in slot order
  std::vector<GenerationDrop> generationDrops;
};

// diffStores compares the 128 records of a store with those |manifest| seals in their place.
StoreDiff diffStores(const std::vector<BusinessRecord>& before, const Manifest& manifest);

// slotChangeLine is the line that reports |change|: added slot 3 (identifier "svc").
std::string slotChangeLine(const SlotChange& change);

// generationDropLine: slot 4 (identifier "svc"): generation goes down from 7 to 3.
std::string generationDropLine(const GenerationDrop& drop);

}  // namespace business
