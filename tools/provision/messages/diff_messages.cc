#include "tools/provision/messages/diff_messages.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "words/record_messages.h"

namespace business {
namespace {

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
    case SlotChangeKind::Moved:
      return "moved";
  }
  return "changed";
}

std::string slotAndIdentifier(std::size_t slot, const std::string& identifier) {
  BusinessRecord named;
  named.identifier = identifier;
  return recordName(slot, named);
}

// "nativePath, environment; generation 3 -> 4", or empty when nothing is listed.
std::string whatChanged(const SlotChange& change) {
  std::string words;
  for (const std::string& field : change.changedFields) {
    words += (words.empty() ? "" : ", ") + field;
  }
  if (change.generationBefore != change.generationAfter) {
    words += (words.empty() ? "generation " : "; generation ") +
             std::to_string(change.generationBefore) + " -> " +
             std::to_string(change.generationAfter);
  }
  return words;
}

constexpr std::uint32_t kHighestGeneration = 0xffffffff;

// What follows a store's generation that cannot rise any more.
std::string highestWords(std::uint32_t generation) {
  return generation == kHighestGeneration ? ", the highest, which cannot rise" : "";
}

// "slot 5", "slots 5 and 7", "slots 1, 5 and 7".
std::string slotList(const std::vector<std::size_t>& slots) {
  std::string list = slots.size() == 1 ? "slot " : "slots ";
  for (std::size_t i = 0; i < slots.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == slots.size() ? " and " : ", ") + std::to_string(slots[i]);
  }
  return list;
}

// What is wrong with the generation of |issue|'s record; |highest| follows the store's
// generation when it cannot rise.
std::string issueWords(const GenerationIssue& issue, const std::string& highest = {}) {
  const std::string record = slotAndIdentifier(issue.slot, issue.identifier);
  if (issue.after < issue.before) {
    return record + ": generation goes down from " + std::to_string(issue.before) + highest +
           (highest.empty() ? " to " : ", to ") + std::to_string(issue.after);
  }
  return record + (issue.deactivated ? ": deactivated" : ": changed") +
         " but its generation stays " + std::to_string(issue.after) + highest;
}

}  // namespace

std::string slotChangeLine(const SlotChange& change) {
  std::string line = std::string(verbOf(change.kind)) + " ";
  if (change.kind == SlotChangeKind::Moved) {
    line += "slot " + std::to_string(change.slot) + " -> " +
            slotAndIdentifier(change.toSlot, change.identifier);
  } else {
    line += slotAndIdentifier(change.slot, change.identifier);
  }
  if (change.identifier.empty()) line += " (inactive)";
  const std::string changed = whatChanged(change);
  if (!changed.empty()) line += ": " + changed;
  return line;
}

std::string generationIssueLine(const GenerationIssue& issue) {
  std::string line = issueWords(issue);
  if (issue.after == issue.before) line += "; raise it so that devices see a new record";
  return line;
}

std::string generationRefusal(const std::string& manifestName,
                              const std::vector<GenerationIssue>& issues,
                              const std::vector<RemovedRecord>& removed) {
  // The records named in slot order, whichever their issue; and the slots of each fix.
  std::vector<std::pair<std::size_t, std::string>> named;
  std::vector<std::size_t> toRaise;
  std::vector<std::size_t> toDeactivate;
  std::vector<std::size_t> highestChanged;
  std::vector<std::size_t> highestRemoved;
  for (const GenerationIssue& issue : issues) {
    named.emplace_back(issue.slot, issueWords(issue, highestWords(issue.before)));
    const bool highest = issue.before == kHighestGeneration;
    if (issue.deactivated) {
      (highest ? highestRemoved : toDeactivate).push_back(issue.slot);
    } else {
      (highest ? highestChanged : toRaise).push_back(issue.slot);
    }
  }
  for (const RemovedRecord& record : removed) {
    named.emplace_back(
        record.slot, slotAndIdentifier(record.slot, record.identifier) + ": active at generation " +
                         std::to_string(record.generation) + highestWords(record.generation) +
                         ", and the manifest leaves it out");
    (record.generation == kHighestGeneration ? highestRemoved : toDeactivate)
        .push_back(record.slot);
  }
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(toDeactivate.begin(), toDeactivate.end());
  std::sort(highestRemoved.begin(), highestRemoved.end());
  std::string line = manifestName + ": --strict-generations refuses generations that do not rise: ";
  for (std::size_t i = 0; i < named.size(); ++i) line += (i == 0 ? "" : "; ") + named[i].second;
  if (toDeactivate.empty() && highestRemoved.empty() && highestChanged.empty()) {
    return line + (issues.size() == 1 ? "; raise it" : "; raise each") +
           " above the store's, so that devices see a new record";
  }
  if (!toRaise.empty()) {
    line += "; raise the generation of " + slotList(toRaise) +
            " above the store's, so that devices see a new record";
  }
  if (!toDeactivate.empty()) {
    line += "; to remove " + slotList(toDeactivate) + ", name " +
            (toDeactivate.size() == 1 ? "it" : "each") +
            " with \"active\": false and a generation above the store's, so that devices see "
            "the record go";
  }
  if (!highestChanged.empty()) {
    line += "; " + slotList(highestChanged) + (highestChanged.size() == 1 ? " is" : " are") +
            " at the highest generation: give the record a new identifier at generation " +
            std::to_string(kHighestGeneration) +
            ", which devices take for a new record, or seal without --strict-generations";
  }
  if (!highestRemoved.empty()) {
    line += "; " + slotList(highestRemoved) + (highestRemoved.size() == 1 ? " is" : " are") +
            " at the highest generation, above which no deactivation can go: seal without "
            "--strict-generations to remove it";
  }
  return line;
}

}  // namespace business
