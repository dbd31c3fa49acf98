// The lines of a seal's change summary.

#include "tools/provision/messages/diff_messages.h"

#include <gtest/gtest.h>

#include "records/slot_layout.h"
#include "tests/support/record_fixtures.h"

namespace business {
namespace {

std::vector<std::string> changeLines(const StoreDiff& diff) {
  std::vector<std::string> lines;
  for (const SlotChange& change : diff.changes) lines.push_back(slotChangeLine(change));
  return lines;
}

// The active records a diff says the manifest leaves out: "slot (identifier) generation".
std::vector<std::string> removedRecords(const StoreDiff& diff) {
  std::vector<std::string> removed;
  for (const RemovedRecord& record : diff.removedRecords) {
    removed.push_back(std::to_string(record.slot) + " (" + record.identifier + ") " +
                      std::to_string(record.generation));
  }
  return removed;
}

std::vector<std::string> issueLines(const StoreDiff& diff) {
  std::vector<std::string> lines;
  for (const GenerationIssue& issue : diff.generationIssues) {
    lines.push_back(generationIssueLine(issue));
  }
  return lines;
}

// A valid native record whose identifier, name and program file name are all |identifier|.
BusinessRecord native(const char* identifier, std::uint32_t generation) {
  BusinessRecord record = testing::sampleNativeRecord();
  record.identifier = identifier;
  record.nativeName = identifier;
  record.nativePath = std::string("bin/") + identifier;
  record.generation = generation;
  return record;
}

// A store of 128 slots and the manifest sealed in its place, slot by slot.
struct DiffFixture {
  std::vector<BusinessRecord> before = std::vector<BusinessRecord>(kRecordSlotCount);
  Manifest after = [] {
    Manifest manifest;
    manifest.slots.assign(kRecordSlotCount, BusinessRecord{});
    return manifest;
  }();

  void name(std::size_t slot, const BusinessRecord& record) {
    after.slots[slot] = record;
    after.recordOfSlot[slot] = slot;
  }
};

TEST(StoreDiffTest, NamesEverySlotThatChangesWithItsFieldsAndGenerations) {
  DiffFixture f;
  const BusinessRecord apk = testing::sampleApkServiceRecord();  // "push"
  f.before[0] = native("a", 1);
  f.name(0, native("a", 1));  // unchanged
  f.before[1] = native("b", 1);
  BusinessRecord b = native("b", 2);
  b.nativePath = "sbin/b";
  b.environment = testing::listOf({"A=2"});
  f.name(1, b);
  f.name(2, native("c", 0));  // added to an inactive slot
  f.before[3] = native("d", 4);
  f.name(3, testing::inactiveRecord(7));
  f.before[4] = native("e", 0);  // no longer named
  f.before[5] = testing::inactiveRecord(2);
  f.before[6] = apk;
  BusinessRecord older = apk;
  older.generation = apk.generation - 1;
  f.name(6, older);
  f.before[7] = testing::inactiveRecord(3);
  f.name(7, testing::inactiveRecord(4));
  f.before[8] = testing::inactiveRecord(0);
  f.name(8, testing::inactiveRecord(0, true));
  f.before[9] = native("f", 2);
  f.name(9, native("g", 2));  // another record in its place, at the same generation
  f.before[10] = native("h", 3);
  BusinessRecord h = native("h", 3);
  h.arguments = {};
  f.name(10, h);

  const StoreDiff diff = diffStores(f.before, f.after);
  const std::string apkGenerations =
      std::to_string(apk.generation) + " -> " + std::to_string(older.generation);
  EXPECT_EQ(changeLines(diff), (std::vector<std::string>{
                                   "changed slot 1 (b): nativePath, environment; generation 1 -> 2",
                                   "added slot 2 (c)",
                                   "deactivated slot 3 (d)",
                                   "removed slot 4 (e)",
                                   "removed slot 5 (inactive)",
                                   "changed slot 6 (push): generation " + apkGenerations,
                                   "changed slot 7 (inactive): generation 3 -> 4",
                                   "changed slot 8 (inactive): kind",
                                   "changed slot 9 (g): identifier, nativeName, nativePath",
                                   "changed slot 10 (h): arguments",
                               }));
  EXPECT_EQ(issueLines(diff),
            (std::vector<std::string>{
                "slot 6 (push): generation goes down from " + std::to_string(apk.generation) +
                    " to " + std::to_string(older.generation),
                "slot 10 (h): changed but its generation stays 3; raise it so that devices see a "
                "new record",
            }));

  // The active record left out; not the inactive one, nor the one deactivated.
  EXPECT_EQ(removedRecords(diff), (std::vector<std::string>{"4 (e) 0"}));

  const StoreDiff none = diffStores(f.after.slots, f.after);
  EXPECT_TRUE(none.changes.empty());
  EXPECT_TRUE(none.generationIssues.empty());
  EXPECT_TRUE(none.removedRecords.empty());
}

// A record in another slot under the same identifier is one move, whatever takes its old slot;
// its generation is compared with the record it was, not with the slot's.
TEST(StoreDiffTest, ARecordThatMovesIsOneLine) {
  DiffFixture f;
  f.before[1] = native("svc", 3);
  f.name(20, native("svc", 3));
  f.name(1, native("n", 0));  // new, in the slot svc left
  f.before[5] = native("q", 1);
  BusinessRecord q = native("q", 2);
  q.nativePath = "lib/q";
  f.name(2, q);
  f.before[7] = native("r", 0);
  f.before[9] = native("z", 6);  // gone; r takes its slot
  f.name(9, native("r", 0));
  f.before[30] = native("k", 4);
  f.name(30, testing::inactiveRecord(0));  // left behind as inactive: no line, no lower generation
  BusinessRecord k = native("k", 4);
  k.environment = {};
  f.name(31, k);
  f.before[40] = native("m", 9);
  f.name(41, native("m", 8));

  const StoreDiff diff = diffStores(f.before, f.after);
  EXPECT_EQ(changeLines(diff), (std::vector<std::string>{
                                   "moved slot 1 -> slot 20 (svc)",
                                   "added slot 1 (n)",
                                   "moved slot 5 -> slot 2 (q): nativePath; generation 1 -> 2",
                                   "moved slot 7 -> slot 9 (r)",
                                   "removed slot 9 (z)",
                                   "moved slot 30 -> slot 31 (k): environment",
                                   "moved slot 40 -> slot 41 (m): generation 9 -> 8",
                               }));
  EXPECT_EQ(issueLines(diff),
            (std::vector<std::string>{
                "slot 31 (k): changed but its generation stays 4; raise it so that devices see a "
                "new record",
                "slot 41 (m): generation goes down from 9 to 8",
            }));
  // Removed: the record whose slot another one takes, not those that moved.
  EXPECT_EQ(removedRecords(diff), (std::vector<std::string>{"9 (z) 6"}));
}

}  // namespace
}  // namespace business
