// Names suggested for mistyped ones: the edit distance and when a name is close enough.

#include "tools/provision/text/suggestion.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace business {
namespace {

TEST(SuggestionTest, EditDistance) {
  const struct {
    std::string_view from;
    std::string_view to;
    std::size_t distance;
  } kCases[] = {
      {"", "", 0},
      {"", "seal", 4},
      {"seal", "", 4},
      {"seal", "seal", 0},
      {"sael", "seal", 1},  // two adjacent bytes swapped
      {"seal", "sael", 1},
      {"seel", "seal", 1},  // substituted
      {"sel", "seal", 1},   // left out
      {"seaal", "seal", 1},
      {"Kind", "kind", 1},  // nothing is case-folded
      {"nativeNmae", "nativeName", 1},
      {"nativNmae", "nativeName", 2},
      {"--forse", "--force", 1},
      {"ab", "ba", 1},
      {"abc", "ca", 3},  // no byte edited twice: not 2 as swapping, then inserting, would be
      {"kitten", "sitting", 3},
      {"inspect", "show", 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + std::string(c.to));
    EXPECT_EQ(editDistance(c.from, c.to), c.distance);
  }
}

TEST(SuggestionTest, NamesOnlyACloseName) {
  constexpr std::string_view kCommands[] = {"create-key", "seal",    "check",
                                            "show",       "inspect", "help"};
  constexpr std::string_view kFields[] = {"slot",       "active",     "kind",       "generation",
                                          "identifier", "nativeName", "nativePath", "apkName",
                                          "arguments",  "environment"};
  constexpr std::string_view kTwins[] = {"seal", "sell"};
  constexpr std::string_view kOptions[] = {"-h", "--help", "--force"};
  const struct {
    std::string typed;
    std::span<const std::string_view> candidates;
    std::string suggestion;
  } kCases[] = {
      {"sael", kCommands, "; did you mean \"seal\"?"},
      {"chekc", kCommands, "; did you mean \"check\"?"},
      {"inspcet", kCommands, "; did you mean \"inspect\"?"},
      {"shwo", kCommands, "; did you mean \"show\"?"},
      {"hepl", kCommands, "; did you mean \"help\"?"},
      {"sel", kTwins, "; did you mean \"seal\"?"},  // as close to both: the first wins
      {"frobnicate", kCommands, ""},
      {"sh", kCommands, ""},  // 2 edits from "show": not less than half of 2 bytes
      {"sea", kCommands, "; did you mean \"seal\"?"},
      {"-x", kOptions, ""},     // 1 edit from "-h": not less than half of 2 bytes
      {"seal", kCommands, ""},  // a valid name is not a mistake
      {"", kCommands, ""},
      {"nativeNmae", kFields, "; did you mean \"nativeName\"?"},
      {"enviroment", kFields, "; did you mean \"environment\"?"},
      {"Kind", kFields, "; did you mean \"kind\"?"},
      {"colour", kFields, ""},
      {"a\nb", kFields, ""},
      {"nativeNmae" + std::string(60, 'x'), kFields, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.typed));
    EXPECT_EQ(suggestionFor(c.typed, c.candidates), c.suggestion);
  }
}

}  // namespace
}  // namespace business
