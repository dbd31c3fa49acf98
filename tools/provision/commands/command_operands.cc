// The operands of a command as its table row names them: which names the given operands stand
// for, and how many a command needs.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/provision/commands/command.h"

namespace business {
namespace {

// The operands as the table writes them, an optional one in its brackets.
std::vector<std::string_view> operandWords(const Command& command) {
  std::vector<std::string_view> words;
  const std::string_view operands = command.operands;
  std::size_t start = 0;
  while (start < operands.size()) {
    const std::size_t end = std::min(operands.find(' ', start), operands.size());
    words.push_back(operands.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

bool isOptional(std::string_view word) { return word.starts_with('[') && word.ends_with(']'); }

bool isRepeated(std::string_view word) { return word.ends_with("..."); }

}  // namespace

std::vector<std::string> operandNames(const Command& command) {
  return operandNames(command, operandWords(command).size());
}

std::vector<std::string> operandNames(const Command& command, std::size_t count) {
  const std::vector<std::string_view> words = operandWords(command);
  std::size_t leftOut = words.size() > count ? words.size() - count : 0;
  std::vector<std::string> names;
  for (const std::string_view word : words) {
    if (isRepeated(word)) {
      // As many times as the operands beyond the other words fill, once at least.
      const std::size_t times = count > words.size() ? count - words.size() + 1 : 1;
      names.insert(names.end(), times, std::string(word.substr(0, word.size() - 3)));
    } else if (!isOptional(word)) {
      names.emplace_back(word);
    } else if (leftOut > 0) {
      --leftOut;
    } else {
      names.emplace_back(word.substr(1, word.size() - 2));
    }
  }
  return names;
}

std::size_t requiredOperandCount(const Command& command) {
  const std::vector<std::string_view> words = operandWords(command);
  return static_cast<std::size_t>(std::count_if(
      words.begin(), words.end(), [](std::string_view word) { return !isOptional(word); }));
}

std::size_t mostOperandCount(const Command& command) {
  const std::vector<std::string_view> words = operandWords(command);
  return std::any_of(words.begin(), words.end(), isRepeated) ? SIZE_MAX : words.size();
}

}  // namespace business
