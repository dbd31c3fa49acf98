// The manual page and the shell completions against the command table: every command with its
// usage, options, operands and statuses, as the table has them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tools/provision/commands/command.h"

namespace business {
namespace {

std::string sourceFile(const std::string& path) {
  std::ifstream in(std::string(BUSINESS_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::size_t operandCount(const Command& command) { return operandNames(command).size(); }

// A command whose operand may be repeated takes any number.
bool takesAnyNumber(const Command& command) { return mostOperandCount(command) == SIZE_MAX; }

// The synopsis of |command| as the manual page writes it: each option in its brackets, an
// optional operand in its own, the required ones together.
std::string manualSynopsis(const Command& command) {
  std::string synopsis = ".Nm\n.Cm " + std::string(command.name) + "\n.Op Fl h\n";
  for (const CommandOptionRow& option : command.options) {
    synopsis += ".Op Fl " + std::string(option.flag).substr(1) + "\n";
  }
  std::string required;
  std::istringstream words(command.operands);
  for (std::string word; words >> word;) {
    if (word.starts_with('[')) {
      synopsis += ".Op Ar " + lower(word.substr(1, word.size() - 2)) + "\n";
    } else if (word.ends_with("...")) {
      required += (required.empty() ? "" : " ") + lower(word.substr(0, word.size() - 3)) + " ...";
    } else {
      required += (required.empty() ? "" : " ") + lower(word);
    }
  }
  return synopsis + ".Ar " + required + "\n";
}

TEST(CommandDocsTest, TheManualPageHasEveryCommandAndStatusOfTheTable) {
  const std::string page = sourceFile("docs/man/business-provision.1");
  const std::string statuses = page.substr(page.find(".Sh EXIT STATUS"));
  std::set<int> all;
  for (const Command* command : commandTable()) {
    SCOPED_TRACE(command->name);
    EXPECT_NE(page.find(manualSynopsis(*command)), std::string::npos) << manualSynopsis(*command);
    std::string item = ".It Cm " + std::string(command->name);
    for (const CommandOptionRow& option : command->options) {
      item += " Oo Fl " + std::string(option.flag).substr(1) + " Oc";
    }
    EXPECT_NE(page.find(item + " "), std::string::npos) << item;
    for (const ExitStatusRow& row : command->statuses) all.insert(row.status);
  }
  for (const int status : all) {
    SCOPED_TRACE(status);
    // Those of inspect alone are the inspector's, told in the paragraph on inspect.
    const std::string said = status == 2 || status == 3 ? std::to_string(status) + " when"
                                                        : ".It " + std::to_string(status);
    EXPECT_NE(statuses.find(said), std::string::npos);
  }
}

TEST(CommandDocsTest, TheBashCompletionHasEveryCommandWithItsOptionsAndOperands) {
  const std::string script = sourceFile("tools/bash-completion/business-provision");
  std::string names = "help";
  for (const Command* command : commandTable()) names += " " + std::string(command->name);
  EXPECT_NE(script.find("local subcommands=\"" + names + "\""), std::string::npos) << names;
  for (const Command* command : commandTable()) {
    SCOPED_TRACE(command->name);
    // The case that gives the most operands names the command among those of its count.
    const std::string most =
        "most=" + (takesAnyNumber(*command) ? "any" : std::to_string(operandCount(*command))) +
        " ;;";
    const std::size_t end = script.find(most);
    ASSERT_NE(end, std::string::npos);
    const std::size_t start = script.rfind('\n', end);
    EXPECT_NE(script.substr(start, end - start).find(command->name), std::string::npos);
    std::string options;
    for (const CommandOptionRow& option : command->options)
      options += " " + std::string(option.flag);
    const std::string offered =
        "[[ $subcommand == " + std::string(command->name) + " ]] && options+=\"" + options + "\"";
    EXPECT_EQ(script.find(offered) != std::string::npos, !options.empty()) << offered;
  }
}

TEST(CommandDocsTest, TheZshCompletionHasEveryCommandWithItsSummaryAndOptions) {
  const std::string script = sourceFile("tools/zsh-completion/_business-provision");
  for (const Command* command : commandTable()) {
    SCOPED_TRACE(command->name);
    EXPECT_NE(script.find("'" + std::string(command->name) + ":" + command->summary + "'"),
              std::string::npos);
    for (const CommandOptionRow& option : command->options) {
      EXPECT_NE(script.find("'" + std::string(option.flag) + "["), std::string::npos)
          << option.flag;
    }
    for (std::size_t operand = 1; operand <= operandCount(*command); ++operand) {
      EXPECT_NE(script.find("'" + std::to_string(operand) + ":"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace business
