#include "tools/provision/store_diff.h"

#include <gtest/gtest.h>

#include "records/slot_layout.h"
#include "tests/support/record_fixtures.h"

namespace business {
namespace {

// Keeps the order of diff.changes, so comparing the vectors also checks the order in which changes
// are reported.
std::vector<std::string> changeLines(const StoreDiff& diff) {
  std::vector<std::string> lines;
  for (const SlotChange& change : diff.changes) lines.push_back(slotChangeLine(change));
  return lines;
}

TEST(StoreDiffTest, NamesEverySlotThatChanges) {
  const BusinessRecord native = testing::sampleNativeRecord();   // "svc", generation 7
  const BusinessRecord apk = testing::sampleApkServiceRecord();  // "push"
  BusinessRecord newer = native;
  newer.arguments = {"-v"};
  BusinessRecord older = apk;
  older.generation = apk.generation - 1;

  std::vector<BusinessRecord> before(kRecordSlotCount);
  before[0] = native;                      // unchanged
  before[1] = native;                      // changed
  before[3] = native;                      // deactivated
  before[4] = native;                      // removed
  before[5] = testing::inactiveRecord(2);  // inactive, no longer named: removed
  before[6] = apk;                         // generation goes down
  before[7] = testing::inactiveRecord(3);  // inactive, generation changes
  Manifest after;
  after.slots.assign(kRecordSlotCount, BusinessRecord{});
  const auto name = [&](std::size_t slot, const BusinessRecord& record) {
    after.slots[slot] = record;
    after.recordOfSlot[slot] = slot;
  };
  name(0, native);
  name(1, newer);
  name(2, apk);  // added
  name(3, testing::inactiveRecord(7));
  name(6, older);
  name(7, testing::inactiveRecord(4));

  const StoreDiff diff = diffStores(before, after);
  EXPECT_EQ(changeLines(diff), (std::vector<std::string>{
                                   "changed slot 1 (svc)",
                                   "added slot 2 (push)",
                                   "deactivated slot 3 (svc)",
                                   "removed slot 4 (svc)",
                                   "removed slot 5 (inactive)",
                                   "changed slot 6 (push)",
                                   "changed slot 7 (inactive)",
                               }));
  ASSERT_EQ(diff.generationDrops.size(), 1u);
  EXPECT_EQ(generationDropLine(diff.generationDrops[0]),
            "slot 6 (push): generation goes down from " + std::to_string(apk.generation) + " to " +
                std::to_string(older.generation));

  EXPECT_TRUE(diffStores(after.slots, after).changes.empty());
}

}  // namespace
}  // namespace business
