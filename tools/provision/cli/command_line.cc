#include "tools/provision/cli/command_line.h"

#include <sysexits.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <optional>
#include <string_view>

#include "tools/provision/cli/help.h"
#include "tools/provision/messages/usage_messages.h"
#include "tools/provision/text/suggestion.h"

namespace business {
namespace {

constexpr std::size_t kOptionCount = 4;  // the values of CommandOption

// One subcommand as CLI11 fills it.
struct Subcommand {
  const Command* command = nullptr;  // null for help
  CLI::App* app = nullptr;
  std::vector<std::string> operands;
  bool help = false;
  bool version = false;
  std::array<bool, kOptionCount> options{};  // by CommandOption
};

CommandResult usageFailure(UsageFacts facts, const Command* command = nullptr) {
  if (command != nullptr) {
    facts.command = command->name;
    facts.commandOperands = command->operands;
  }
  CommandResult result;
  result.status = EX_USAGE;
  result.error = usageError(facts);
  return result;
}

CommandResult printed(std::string text) {
  CommandResult result;
  result.output = std::move(text);
  return result;
}

// The options a mistyped one may stand for: those of |command|, or of the tool when null.
std::vector<std::string_view> optionNames(const Command* command) {
  if (command == nullptr) return {"-h", "--help", "--version"};
  std::vector<std::string_view> names = {"-h", "--help", "--version"};
  for (const CommandOptionRow& option : command->options) names.emplace_back(option.flag);
  return names;
}

std::vector<std::string_view> commandNames() {
  std::vector<std::string_view> names;
  for (const Command* command : commandTable()) names.emplace_back(command->name);
  names.emplace_back("help");
  return names;
}

CommandResult unknownCommand(const std::string& name) {
  return usageFailure({.mistake = UsageMistake::UnknownCommand,
                       .argument = name,
                       .suggestion = suggestionFor(name, commandNames())});
}

CommandResult unknownOption(const std::string& option, const Command* command) {
  return usageFailure({.mistake = UsageMistake::UnknownOption,
                       .argument = option,
                       .suggestion = suggestionFor(option, optionNames(command))},
                      command);
}

CommandInput inputOf(const Subcommand& sub) {
  CommandInput input{sub.operands};
  input.force = sub.options[static_cast<std::size_t>(CommandOption::Force)];
  input.dryRun = sub.options[static_cast<std::size_t>(CommandOption::DryRun)];
  input.strictGenerations = sub.options[static_cast<std::size_t>(CommandOption::StrictGenerations)];
  input.json = sub.options[static_cast<std::size_t>(CommandOption::Json)];
  return input;
}

void addSubcommand(CLI::App& app, const char* name, const Command* command,
                   std::deque<Subcommand>& subcommands) {
  Subcommand& sub = subcommands.emplace_back();
  sub.command = command;
  sub.app = app.add_subcommand(name);
  sub.app->set_help_flag();  // the texts are the command table's
  sub.app->add_flag("-h,--help", sub.help)->disable_flag_override();
  sub.app->add_flag("--version", sub.version)->disable_flag_override();
  if (command != nullptr) {
    for (const CommandOptionRow& option : command->options) {
      sub.app->add_flag(option.flag, sub.options[static_cast<std::size_t>(option.option)])
          ->disable_flag_override();
    }
  }
  sub.app->add_option("operands", sub.operands);
  sub.app->allow_extras();
}

CommandResult runHelpCommand(const Subcommand& sub) {
  if (sub.help || sub.operands.empty()) return printed(toolHelp());
  if (sub.operands.size() > 1) {
    return usageFailure({.mistake = UsageMistake::HelpTakesOne, .count = sub.operands.size()});
  }
  if (sub.operands[0] == "help") return printed(toolHelp());
  const Command* command = findCommand(sub.operands[0]);
  if (command == nullptr) return unknownCommand(sub.operands[0]);
  return printed(commandHelp(*command));
}

// What makes an operand unusable before anything runs: an empty operand, or "-" for any
// operand but MANIFEST and REPORTS.
std::optional<UsageFacts> operandProblem(const Command& command,
                                         const std::vector<std::string>& operands) {
  const std::vector<std::string> names = operandNames(command, operands.size());
  for (std::size_t i = 0; i < names.size() && i < operands.size(); ++i) {
    if (operands[i].empty())
      return UsageFacts{.mistake = UsageMistake::EmptyOperand, .names = {names[i]}};
    if (operands[i] == "-" && names[i] != "MANIFEST" && names[i] != "REPORTS") {
      return UsageFacts{.mistake = UsageMistake::DashOperand, .names = {names[i]}};
    }
  }
  return std::nullopt;
}

CommandResult runSubcommand(Subcommand& sub, const std::vector<std::string>& afterSeparator,
                            const std::function<void(const std::string&)>& notice) {
  if (!sub.app->remaining().empty())
    return unknownOption(sub.app->remaining().front(), sub.command);
  sub.operands.insert(sub.operands.end(), afterSeparator.begin(), afterSeparator.end());
  // COMMAND --version is --version, as COMMAND --help is the command's help; with operands it
  // is "--version with anything else", as --version seal is.
  if (sub.version) {
    if (sub.help || !sub.operands.empty()) {
      return usageFailure({.mistake = UsageMistake::VersionStandsAlone});
    }
    return printed(versionText());
  }
  if (sub.command == nullptr) return runHelpCommand(sub);
  const Command& command = *sub.command;
  if (sub.help) return printed(commandHelp(command));
  const std::vector<std::string> names = operandNames(command);
  const std::size_t required = requiredOperandCount(command);
  if (sub.operands.size() < required) {
    // The operands that are missing are the last ones, the optional leading ones left out.
    const std::vector<std::string> needed = operandNames(command, required);
    return usageFailure(
        {.mistake = UsageMistake::MissingOperands,
         .names = std::vector<std::string>(
             needed.begin() + static_cast<std::ptrdiff_t>(sub.operands.size()), needed.end())},
        &command);
  }
  if (sub.operands.size() > mostOperandCount(command)) {
    return usageFailure(
        {.mistake = UsageMistake::UnexpectedOperand, .argument = sub.operands[names.size()]},
        &command);
  }
  if (const std::optional<UsageFacts> problem = operandProblem(command, sub.operands)) {
    return usageFailure(*problem, &command);
  }
  CommandInput input = inputOf(sub);
  input.notice = notice;
  return command.run(input);
}

// CLI11 2.1 hands a "--" back to the parent command once the subcommand's operands are filled,
// and the parent then refuses what follows; so everything after the first "--" that follows
// the subcommand's name is taken apart here, as operands.
std::vector<std::string> splitAtSeparator(std::vector<std::string>& arguments) {
  const auto subcommand = std::find_if(arguments.begin(), arguments.end(),
                                       [](const std::string& a) { return !a.starts_with('-'); });
  const auto separator = std::find(subcommand, arguments.end(), "--");
  if (separator == arguments.end()) return {};
  std::vector<std::string> after(separator + 1, arguments.end());
  arguments.erase(separator, arguments.end());
  return after;
}

// The flag given a value ("--force=1"), which CLI11 refuses for every flag here: the first
// argument that gives a value to a flag of where it stands, the tool's before the command's
// name and the command's after it.
std::string flagGivenAValue(const std::vector<std::string>& arguments) {
  std::vector<std::string_view> flags = {"--help", "--version"};
  for (const std::string& argument : arguments) {
    if (!argument.starts_with('-')) {
      flags = {"--help", "--version"};
      if (const Command* command = findCommand(argument)) {
        for (const CommandOptionRow& option : command->options) flags.emplace_back(option.flag);
      }
      continue;
    }
    const std::size_t equals = argument.find('=');
    if (!argument.starts_with("--") || equals == std::string::npos) continue;
    const std::string_view flag = std::string_view(argument).substr(0, equals);
    if (std::find(flags.begin(), flags.end(), flag) != flags.end()) return std::string(flag);
  }
  return "";
}

}  // namespace

CommandResult runCommandLine(std::vector<std::string> arguments,
                             const std::function<void(const std::string& line)>& notice) {
  const std::vector<std::string> afterSeparator = splitAtSeparator(arguments);
  CLI::App app("", "business-provision");
  app.set_help_flag();
  bool help = false;
  bool version = false;
  app.add_flag("-h,--help", help)->disable_flag_override();
  app.add_flag("--version", version)->disable_flag_override();
  app.require_subcommand(0, 1);
  app.allow_extras();
  std::deque<Subcommand> subcommands;
  for (const Command* command : commandTable()) {
    addSubcommand(app, command->name, command, subcommands);
  }
  addSubcommand(app, "help", nullptr, subcommands);

  std::vector<const char*> argv = {"business-provision"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::optional<UsageFacts> problem;
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ArgumentMismatch&) {
    problem = UsageFacts{.mistake = UsageMistake::OptionTakesNoValue,
                         .argument = flagGivenAValue(arguments)};
  } catch (const CLI::ParseError& error) {
    // None of the tool's own mistakes reaches here; a parser's own complaint is shown as it
    // words it.
    std::string words = error.what();
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(words[0]));
    problem = UsageFacts{.mistake = UsageMistake::Unparsed, .argument = words};
  }
  const auto chosen = std::find_if(subcommands.begin(), subcommands.end(),
                                   [](const Subcommand& sub) { return sub.app->parsed(); });
  if (problem)
    return usageFailure(*problem, chosen == subcommands.end() ? nullptr : chosen->command);
  if (!app.remaining().empty()) {
    const std::string first = app.remaining().front();
    if (!first.starts_with('-') || first == "-") return unknownCommand(first);
    // An option of the command, written before its name.
    if (chosen != subcommands.end() && chosen->command != nullptr &&
        std::ranges::any_of(chosen->command->options,
                            [&first](const CommandOptionRow& row) { return first == row.flag; })) {
      return usageFailure({.mistake = UsageMistake::OptionBeforeCommand, .argument = first},
                          chosen->command);
    }
    return unknownOption(first, nullptr);
  }
  if (version) {
    if (chosen != subcommands.end() || help) {
      return usageFailure({.mistake = UsageMistake::VersionStandsAlone});
    }
    return printed(versionText());
  }
  if (chosen == subcommands.end()) {
    if (help) return printed(toolHelp());
    return usageFailure({.mistake = UsageMistake::MissingCommand});
  }
  if (help) chosen->help = true;
  return runSubcommand(*chosen, afterSeparator, notice);
}

}  // namespace business
