#include "tools/provision/text/suggestion.h"

#include <algorithm>
#include <vector>

#include "words/json_text.h"

namespace business {
namespace {

// Names longer than this are no one's typing of a field, option or command, and are not
// compared: the distance takes time and memory in the product of the two lengths.
constexpr std::size_t kLongestComparedName = 64;
constexpr std::size_t kMostEdits = 2;

}  // namespace

std::size_t editDistance(std::string_view from, std::string_view to) {
  // Three rows of the distance table: the row before the previous one is what a swap of two
  // adjacent bytes looks back to.
  const std::size_t columns = to.size() + 1;
  std::vector<std::size_t> beforePrevious(columns);
  std::vector<std::size_t> previous(columns);
  std::vector<std::size_t> current(columns);
  for (std::size_t j = 0; j < columns; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j < columns; ++j) {
      const std::size_t substitution = from[i - 1] == to[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
        current[j] = std::min(current[j], beforePrevious[j - 2] + 1);
      }
    }
    std::swap(beforePrevious, previous);
    std::swap(previous, current);
  }
  return previous[to.size()];
}

std::optional<std::string_view> closestName(std::string_view typed,
                                            std::span<const std::string_view> candidates) {
  if (typed.size() > kLongestComparedName) return std::nullopt;
  std::optional<std::string_view> closest;
  std::size_t least = kMostEdits + 1;
  for (const std::string_view candidate : candidates) {
    if (candidate == typed) return std::nullopt;
    if (candidate.size() > kLongestComparedName) continue;
    const std::size_t distance = editDistance(typed, candidate);
    if (distance < least) {
      least = distance;
      closest = candidate;
    }
  }
  if (!closest || 2 * least >= typed.size()) return std::nullopt;
  return closest;
}

std::string suggestionFor(std::string_view typed, std::span<const std::string_view> candidates) {
  const std::optional<std::string_view> closest = closestName(typed, candidates);
  if (!closest) return {};
  return "; did you mean " + quoteJson(*closest, true) + "?";
}

}  // namespace business
