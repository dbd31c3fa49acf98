// messages/: the facts the steps hand back, turned into the operator's one-line words, each
// line made in one piece.

#include "tools/provision/messages/diff_messages.h"

#include <string>

#include "tools/provision/messages/record_messages.h"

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

std::string issueWords(const GenerationIssue& issue) {
  const std::string record = slotAndIdentifier(issue.slot, issue.identifier);
  if (issue.after < issue.before) {
    return record + ": generation goes down from " + std::to_string(issue.before) + " to " +
           std::to_string(issue.after);
  }
  return record + ": changed but its generation stays " + std::to_string(issue.after);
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
                              const std::vector<GenerationIssue>& issues) {
  std::string line = manifestName + ": --strict-generations refuses generations that do not rise: ";
  for (std::size_t i = 0; i < issues.size(); ++i) {
    line += (i == 0 ? "" : "; ") + issueWords(issues[i]);
  }
  return line + (issues.size() == 1 ? "; raise it" : "; raise each") +
         " above the store's, so that devices see a new record";
}

}  // namespace business
