// checkDuplicateIdentities and the operator's list of every repetition, which must agree.

#include "validation/duplicate_identities.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <set>

#include "tests/support/record_fixtures.h"
#include "tests/validation/validation_cases.h"
#include "validation/record_rules.h"

namespace business {

// For readable failures of the comparisons below.
void PrintTo(const DuplicateIdentity& duplicate, std::ostream* out) {
  const char* kIdentityNames[] = {"name", "program file name", "identifier"};
  *out << "{records " << duplicate.earlier << " and " << duplicate.later << " share the "
       << kIdentityNames[static_cast<int>(duplicate.identity)] << " \"" << duplicate.value << "\"}";
}

namespace {

using testing::apkRecord;
using testing::kDuplicateMessage;
using testing::nativeRecord;

TEST(CheckDuplicateIdentitiesTest, Cases) {
  for (const auto& c : testing::duplicateIdentityCases()) {
    SCOPED_TRACE(c.name);
    std::string errorText = "stale";
    EXPECT_EQ(checkDuplicateIdentities(c.records, &errorText), c.message == nullptr);
    EXPECT_EQ(errorText, c.message == nullptr ? "stale" : c.message);
    EXPECT_EQ(checkDuplicateIdentities(c.records, nullptr), c.message == nullptr);
  }
}

// The check as a walk in list order that keeps every key seen in a set: the first record that
// fails validation or repeats a key decides. Returns the message, or nothing for a good list.
std::string walkInListOrder(const std::vector<BusinessRecord>& records) {
  std::set<std::string> identifiers;
  std::set<std::string> names;
  std::set<std::string> fileNames;
  for (const BusinessRecord& record : records) {
    std::string message;
    if (!validateBusinessRecord(record, &message)) return message;
    if (!record.active) continue;
    bool repeated = !identifiers.insert(std::string(record.identifier)).second;
    if (record.apkService) {
      repeated |= !names.insert(std::string(record.apkPackage)).second;
    } else {
      const std::size_t slash = record.nativePath.rfind('/');
      repeated |= !names.insert(std::string(record.nativeName)).second;
      repeated |= !fileNames.insert(std::string(record.nativePath.substr(slash + 1))).second;
    }
    if (repeated) return kDuplicateMessage;
  }
  return "";
}

// Random short lists drawn from a few values, so that keys repeat within and across the three
// sets and some records are invalid or inactive: the verdict and the message must be the
// walk's.
TEST(CheckDuplicateMessageIdentitiesTest, AgreesWithAWalkInListOrder) {
  std::mt19937 random(20240607);
  const auto pick = [&random](const std::vector<std::string>& values) {
    return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(random)];
  };
  const std::vector<std::string> kIdentifiers = {"one", "two", "three", "x.y.z"};
  const std::vector<std::string> kNames = {"x.y.z", "a.b.c", "worker", "three"};
  const std::vector<std::string> kPaths = {"bin/worker", "worker", "bin/w2", "w2/worker", "/abs"};
  int good = 0;
  int duplicates = 0;
  int invalid = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<BusinessRecord> records(std::uniform_int_distribution<std::size_t>(0, 8)(random));
    for (BusinessRecord& record : records) {
      record = random() % 2 == 0 ? apkRecord(pick(kIdentifiers), pick(kNames))
                                 : nativeRecord(pick(kIdentifiers), pick(kNames), pick(kPaths));
      record.active = random() % 5 != 0;
    }
    const std::string expected = walkInListOrder(records);
    good += expected.empty();
    duplicates += expected == kDuplicateMessage;
    invalid += !expected.empty() && expected != kDuplicateMessage;
    std::string errorText = "stale";
    SCOPED_TRACE(round);
    EXPECT_EQ(checkDuplicateIdentities(records, &errorText), expected.empty());
    EXPECT_EQ(errorText, expected.empty() ? "stale" : expected);
  }
  // The draws must reach every outcome for the comparison to mean anything.
  EXPECT_GT(good, 300);
  EXPECT_GT(duplicates, 300);
  EXPECT_GT(invalid, 300);
}

using Kind = IdentityKind;

// A record's key in the set of |identity|, found here from the record's fields; nothing when the
// record has no key there.
std::optional<std::string> keyIn(const BusinessRecord& record, IdentityKind identity) {
  switch (identity) {
    case IdentityKind::Name:
      return std::string(record.apkService ? record.apkPackage : record.nativeName);
    case IdentityKind::ProgramFileName:
      if (record.apkService) return std::nullopt;
      return std::string(record.nativePath.substr(record.nativePath.rfind('/') + 1));
    case IdentityKind::Identifier:
      return std::string(record.identifier);
  }
  return std::nullopt;
}

// Every repetition as a walk in list order meets it: each active record, each identity in turn,
// against the first earlier active record that holds the same key.
std::vector<DuplicateIdentity> repetitionsOfAWalk(const std::vector<BusinessRecord>& records) {
  std::vector<DuplicateIdentity> found;
  for (std::size_t later = 0; later < records.size(); ++later) {
    if (!records[later].active) continue;
    for (const Kind identity : {Kind::Name, Kind::ProgramFileName, Kind::Identifier}) {
      const std::optional<std::string> key = keyIn(records[later], identity);
      if (!key) continue;
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (records[earlier].active && keyIn(records[earlier], identity) == key) {
          found.push_back({earlier, later, identity, *key});
          break;
        }
      }
    }
  }
  return found;
}

// The first repetition |found| lists is the one checkDuplicateIdentities fails on, unless a
// record up to that one breaks a rule first; a list without repetitions fails only on a rule.
void expectFirstAgreesWithCheck(const std::vector<BusinessRecord>& records,
                                const std::vector<DuplicateIdentity>& found) {
  std::string errorText;
  const bool passed = checkDuplicateIdentities(records, &errorText);
  const DuplicateCheckFacts facts = findIdentityFault(records);
  EXPECT_EQ(passed, !facts.failed());
  if (facts.step == DuplicateCheckStep::RecordRule) {
    const std::size_t invalid = facts.record;
    EXPECT_FALSE(passed);
    if (!found.empty()) {
      EXPECT_LE(invalid, found.front().later);
    }
    ASSERT_LT(invalid, records.size());
    EXPECT_EQ(facts.failedRule, findBrokenRule(records[invalid]));
    EXPECT_NE(facts.failedRule, RecordRuleStep::None);
    for (std::size_t i = 0; i < invalid; ++i)
      EXPECT_TRUE(validateBusinessRecord(records[i], nullptr));
    return;
  }
  EXPECT_EQ(passed, found.empty());
  EXPECT_EQ(errorText, found.empty() ? "" : kDuplicateMessage);
  if (found.empty()) {
    EXPECT_EQ(facts.step, DuplicateCheckStep::None);
    return;
  }
  EXPECT_EQ(facts.step, DuplicateCheckStep::DuplicateIdentity);
  EXPECT_EQ(facts.duplicate, found.front());
  EXPECT_EQ(facts.record, found.front().later);
  // The check passes on the records before the repeating one.
  const std::vector<BusinessRecord> before(
      records.begin(), records.begin() + static_cast<std::ptrdiff_t>(found.front().later));
  EXPECT_TRUE(checkDuplicateIdentities(before, nullptr));
}

TEST(FindDuplicateIdentitiesTest, AgreesWithEveryDuplicateCase) {
  for (const testing::DuplicateCase& c : testing::duplicateIdentityCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<DuplicateIdentity> found = findDuplicateIdentities(c.records);
    EXPECT_EQ(found, repetitionsOfAWalk(c.records));
    expectFirstAgreesWithCheck(c.records, found);
  }
}

TEST(FindDuplicateIdentitiesTest, ListsEveryRepetitionInWalkOrder) {
  BusinessRecord inactiveCopy = nativeRecord("one", "a", "bin/a");
  inactiveCopy.active = false;
  const BusinessRecord invalid = nativeRecord("bad", "bad", "/abs");
  const struct {
    const char* name;
    std::vector<BusinessRecord> records;
    std::vector<DuplicateIdentity> expected;
  } kCases[] = {
      {"identifier",
       {nativeRecord("one", "a", "bin/a"), apkRecord("one", "b.c.d")},
       {{0, 1, Kind::Identifier, "one"}}},
      {"native name and APK package",
       {nativeRecord("one", "x.y.z", "bin/a"), apkRecord("two", "x.y.z")},
       {{0, 1, Kind::Name, "x.y.z"}}},
      {"program file name",
       {nativeRecord("one", "a", "bin/worker"), nativeRecord("two", "b", "tools/worker")},
       {{0, 1, Kind::ProgramFileName, "worker"}}},
      {"one record repeats all three, in the order name, file name, identifier",
       {nativeRecord("one", "a", "bin/a"), nativeRecord("one", "a", "sbin/a")},
       {{0, 1, Kind::Name, "a"},
        {0, 1, Kind::ProgramFileName, "a"},
        {0, 1, Kind::Identifier, "one"}}},
      {"the earlier holder, past an inactive copy and another record",
       {nativeRecord("one", "a", "bin/a"), inactiveCopy, nativeRecord("two", "b", "bin/b"),
        nativeRecord("three", "c", "lib/a")},
       {{0, 3, Kind::ProgramFileName, "a"}}},
      {"a value held three times names its first holder twice",
       {nativeRecord("one", "a", "bin/a"), nativeRecord("two", "a", "bin/b"),
        nativeRecord("three", "a", "bin/c")},
       {{0, 1, Kind::Name, "a"}, {0, 2, Kind::Name, "a"}}},
      {"by the repeating record first, then by identity",
       {nativeRecord("x", "n", "bin/w"), nativeRecord("x", "m", "bin/v"),
        nativeRecord("y", "n", "lib/v")},
       {{0, 1, Kind::Identifier, "x"},
        {0, 2, Kind::Name, "n"},
        {1, 2, Kind::ProgramFileName, "v"}}},
      {"records are not validated",
       {nativeRecord("one", "a", "bin/a"), invalid, nativeRecord("one", "c", "bin/c")},
       {{0, 2, Kind::Identifier, "one"}}},
      {"APK service records have no program file name",
       {apkRecord("one", "p.q.r"), apkRecord("two", "p.q.s")},
       {}},
      {"inactive records hold nothing", {nativeRecord("one", "a", "bin/a"), inactiveCopy}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<DuplicateIdentity> found = findDuplicateIdentities(c.records);
    EXPECT_EQ(found, c.expected);
    expectFirstAgreesWithCheck(c.records, found);
  }
}

// Random lists over a few colliding keys, with inactive and invalid records among them: the
// sorting finder lists what the walk meets, and its first entry is the check's verdict.
TEST(FindDuplicateIdentitiesTest, AgreesWithAWalkAndTheCheckOnRandomLists) {
  std::vector<BusinessRecord> pool;
  for (const char* identifier : {"a", "b", "c"}) {
    for (const char* name : {"n", "m", "x.y.z"}) {
      for (const char* path : {"bin/w", "lib/w", "v"}) {
        pool.push_back(nativeRecord(identifier, name, path));
      }
    }
    for (const char* package : {"x.y.z", "p.q.r"}) pool.push_back(apkRecord(identifier, package));
  }
  pool.push_back(testing::inactiveRecord());
  pool.push_back(nativeRecord("bad", "bad", "/abs"));
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::uniform_int_distribution<std::size_t> length(0, 6);
  std::size_t withRepetitions = 0;
  std::size_t withSeveral = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<BusinessRecord> records(length(random));
    for (BusinessRecord& record : records) record = pool[pick(random)];
    SCOPED_TRACE(round);
    const std::vector<DuplicateIdentity> found = findDuplicateIdentities(records);
    EXPECT_EQ(found, repetitionsOfAWalk(records));
    expectFirstAgreesWithCheck(records, found);
    if (::testing::Test::HasFailure()) return;
    withRepetitions += !found.empty();
    withSeveral += found.size() > 1;
  }
  // The draws reach lists without, with one and with several repetitions.
  EXPECT_GT(withRepetitions, 500u);
  EXPECT_LT(withRepetitions, 2500u);
  EXPECT_GT(withSeveral, 300u);
}

}  // namespace
}  // namespace business
