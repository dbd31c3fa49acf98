#include "tools/provision/messages/existing_store_messages.h"

#include <sysexits.h>

#include <vector>

#include "records/slot_layout.h"
#include "words/shown_path.h"

namespace business {
namespace {

constexpr std::size_t kSlotsNamed = 5;  // the first slots a line names, of many

// What the file at a RECORDS refused as a store is: named for a mistake an operator makes.
std::string whatTheFileIs(FileKind kind, std::uint64_t size) {
  const std::string content = fileKindWords(kind);
  if (kind == FileKind::SealedContainer) return content + " of " + std::to_string(size) + " bytes";
  if (!content.empty()) return content;
  return std::to_string(size) + (size == 1 ? " byte" : " bytes") + " long";
}

// "slot 5", "slots 5 and 9", "slots 0, 1, 2, 3, 4 and 123 more".
std::string slotList(const std::vector<std::size_t>& slots) {
  std::string list = slots.size() == 1 ? "slot " : "slots ";
  const std::size_t named = slots.size() > kSlotsNamed ? kSlotsNamed : slots.size();
  for (std::size_t i = 0; i < named; ++i) {
    const bool last = i + 1 == named && named == slots.size();
    list += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(slots[i]);
  }
  if (named < slots.size()) list += " and " + std::to_string(slots.size() - named) + " more";
  return list;
}

// "slot 5 of its 128 does", "slots 5 and 9 (2 of its 128) do": |slots| as the subject of |verb|.
std::string slotsOfTheStore(const std::vector<std::size_t>& slots, std::string_view singular,
                            std::string_view plural) {
  const std::string of = std::to_string(kRecordSlotCount);
  if (slots.size() == 1) return slotList(slots) + " of its " + of + " " + std::string(singular);
  return slotList(slots) + " (" + std::to_string(slots.size()) + " of its " + of + ") " +
         std::string(plural);
}

std::string underTheKey(const std::string& keyPath, std::string_view keyId) {
  return "the business key of " + shownPath(keyPath) + " (business key ID " + std::string(keyId) +
         ")";
}

OperatorError brokenHeaders(const std::string& records, const ExistingStoreFacts& facts) {
  const std::vector<std::size_t>& broken = facts.survey.brokenHeaders;
  const std::string headers =
      broken.size() == 1
          ? "1 of its 128 slot headers is not that of a record slot (" + slotList(broken) + ")"
          : std::to_string(broken.size()) +
                " of its 128 slot headers are not those of a record "
                "slot (" +
                slotList(broken) + ")";
  // A file that begins as a store does is named by its size: its headers say what it is not.
  const FileKind kind = facts.kind == FileKind::RecordStore ? FileKind::Other : facts.kind;
  return {EX_CANTCREAT, shownPath(records) + ": is " + whatTheFileIs(kind, kRecordFileSize) +
                            ", not a record store: " + headers +
                            "; seal replaces only a store whose 128 slot headers are intact, with "
                            "or without --force: give RECORDS another path"};
}

OperatorError notOpening(const std::string& records, const std::string& keyPath,
                         std::string_view keyId, const StoreSurvey& survey, StoreRefusalUse use) {
  const bool warning =
      use == StoreRefusalUse::ForcedReplaced || use == StoreRefusalUse::ForcedWouldBe;
  std::string what;
  if (survey.ofAnotherKey()) {
    what = "no slot of its 128 opens under " + underTheKey(keyPath, keyId) +
           ": the store was sealed under another business key";
  } else {
    what = "the store is damaged: ";
    if (!survey.notOpening.empty()) {
      what += slotsOfTheStore(survey.notOpening, "does not open", "do not open") + " under " +
              underTheKey(keyPath, keyId) + ", though the others do";
    }
    if (!survey.notRecords.empty()) {
      what += (survey.notOpening.empty() ? "" : ", and ") +
              slotsOfTheStore(survey.notRecords, "opens but holds", "open but hold") +
              " no record the inspector accepts";
    }
  }
  return {EX_DATAERR, std::string(warning ? "warning: " : "") + shownPath(records) + ": " + what +
                          std::string(afterRefusal(use))};
}

}  // namespace

OperatorError existingStoreError(const std::string& records, const std::string& keyPath,
                                 std::string_view keyId, const ExistingStoreFacts& facts,
                                 StoreRefusalUse use) {
  switch (facts.verdict) {
    case ExistingStore::NoStore:
      return {EX_CANTCREAT, shownPath(records) + ": is " +
                                whatTheFileIs(facts.kind, facts.load.file.size) +
                                ", not a record store (exactly 65536 bytes); seal replaces only a "
                                "record store, with or without --force: give RECORDS another path"};
    case ExistingStore::BrokenHeaders:
      return brokenHeaders(records, facts);
    case ExistingStore::NotOpening:
      if (!facts.survey.notOpening.empty() || !facts.survey.notRecords.empty()) {
        return notOpening(records, keyPath, keyId, facts.survey, use);
      }
      break;
    case ExistingStore::Loaded:
    case ExistingStore::Gone:
    case ExistingStore::Unreadable:
      break;
  }
  return recordFileError(
      records, keyPath, keyId, facts.load, facts.records,
      facts.verdict == ExistingStore::NotOpening ? use : StoreRefusalUse::Refused);
}

}  // namespace business
