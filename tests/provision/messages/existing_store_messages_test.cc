// The words for the RECORDS that seal finds there, for each case the survey tells apart.

#include "tools/provision/messages/existing_store_messages.h"

#include <gtest/gtest.h>
#include <sysexits.h>

namespace business {
namespace {

ExistingStoreFacts surveyed(ExistingStore verdict, StoreSurvey survey,
                            FileKind kind = FileKind::Other) {
  ExistingStoreFacts facts;
  facts.verdict = verdict;
  facts.survey = std::move(survey);
  facts.kind = kind;
  return facts;
}

// The words of a store that --force may replace, and of a file that it may not, for the mixes of
// slots that the end-to-end tests do not stage.
TEST(ExistingStoreMessagesTest, SayWhichCaseWithTheFirstSlots) {
  constexpr char kKey[] = "the business key of k (business key ID 0123456789abcdef)";
  const struct {
    const char* name;
    ExistingStoreFacts facts;
    StoreRefusalUse use;
    int status;
    std::string line;
  } kCases[] = {
      {"slots that do not open and slots that hold no record",
       surveyed(ExistingStore::NotOpening, {{}, {3, 4}, {9, 10, 11}}), StoreRefusalUse::SealRefused,
       EX_DATAERR,
       std::string("r.bin: the store is damaged: slots 3 and 4 (2 of its 128) do not open under ") +
           kKey +
           ", though the others do, and slots 9, 10 and 11 (3 of its 128) open but hold no "
           "record the inspector accepts; seal --force replaces it, or give RECORDS another path"},
      {"one slot that holds no record, replaced",
       surveyed(ExistingStore::NotOpening, {{}, {}, {0}}), StoreRefusalUse::ForcedReplaced,
       EX_DATAERR,
       "warning: r.bin: the store is damaged: slot 0 of its 128 opens but holds no record the "
       "inspector accepts; replaced, as --force asks"},
      {"a JSON file of a store's size",
       surveyed(ExistingStore::BrokenHeaders, {{0, 1, 2, 3, 4, 5}, {}, {}}, FileKind::Json),
       StoreRefusalUse::ForcedReplaced, EX_CANTCREAT,
       "r.bin: is a JSON file, perhaps a manifest, not a record store: 6 of its 128 slot headers "
       "are not those of a record slot (slots 0, 1, 2, 3, 4 and 1 more); seal replaces only a "
       "store whose 128 slot headers are intact, with or without --force: give RECORDS another "
       "path"},
      {"a file that begins as a store does",
       surveyed(ExistingStore::BrokenHeaders, {{127}, {}, {}}, FileKind::RecordStore),
       StoreRefusalUse::SealRefused, EX_CANTCREAT,
       "r.bin: is 65536 bytes long, not a record store: 1 of its 128 slot headers is not that of "
       "a record slot (slot 127); seal replaces only a store whose 128 slot headers are intact, "
       "with or without --force: give RECORDS another path"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const OperatorError error =
        existingStoreError("r.bin", "k", "0123456789abcdef", c.facts, c.use);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.message, c.line);
  }
}

}  // namespace
}  // namespace business
