// business-provision: the operator's tool that makes and checks the files business-inspect reads.
// This file is only the command line: CLI11 parses it, the command table (commands.h) does the
// work, and what a command returns is written here. Messages are one line on standard error
// with the program's name in front; CLI11's exceptions stay inside main.

#include <sysexits.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/standard_descriptors.h"
#include "tools/provision/commands.h"
#include "tools/provision/help_texts.h"
#include "tools/provision/json_text.h"
#include "tools/provision/suggestion.h"
#include "tools/provision/tool_output.h"

namespace business {
namespace {

int finish(const CommandResult& result) {
  for (const std::string& warning : result.warnings) writeErrorLine(warning);
  // A standard output that was closed at the start is /dev/null opened read-only by now, so a
  // write to it fails with EBADF as it would have.
  if (!result.output.empty() && !writeAndClose(STDOUT_FILENO, asBytes(result.output))) {
    const int error = errno;
    std::string message = "cannot write to standard output: ";
    message += error == EBADF ? "it is closed"
               : error == 0   ? "nothing was written"
                              : std::strerror(error);
    if (!result.done.empty()) message += "; " + result.done;
    writeErrorLine(message);
    return EX_IOERR;
  }
  if (result.status != 0) {
    writeErrorLine(result.error);
  } else if (!result.notice.empty()) {
    writeErrorLine(result.notice);
  }
  return result.status;
}

// A usage error's line; |suggestion| (suggestionFor) ends it.
CommandResult usageError(const Command* command, std::string_view problem,
                         std::string_view suggestion = {}) {
  CommandResult result;
  result.status = EX_USAGE;
  result.error = usageErrorMessage(command, problem);
  result.error += suggestion;
  return result;
}

CommandResult printed(std::string text) {
  CommandResult result;
  result.output = std::move(text);
  return result;
}

// An argument in a message, escaped so that the message stays one line whatever it holds.
std::string quotedArgument(std::string_view argument) { return quoteJson(argument, true); }

// One subcommand as CLI11 fills it.
struct Subcommand {
  const Command* command = nullptr;  // null for help
  CLI::App* app = nullptr;
  std::vector<std::string> operands;
  bool help = false;
  std::array<bool, std::size(kCommandOptions)> options{};  // in the order of kCommandOptions
};

bool takes(const Command* command, const CommandOptionName& option) {
  return command != nullptr && (command->options & option.option) != 0;
}

// The options a mistyped one may stand for: those of |command|, or of the tool when null.
std::vector<std::string_view> optionNames(const Command* command) {
  if (command == nullptr) return {"-h", "--help", "--version"};
  std::vector<std::string_view> names = {"-h", "--help"};
  for (const CommandOptionName& option : kCommandOptions) {
    if (takes(command, option)) names.emplace_back(option.flag);
  }
  return names;
}

std::vector<std::string_view> commandNames() {
  std::vector<std::string_view> names;
  for (const Command& command : commandTable()) names.emplace_back(command.name);
  names.emplace_back("help");
  return names;
}

CommandResult unknownCommand(const std::string& name) {
  return usageError(nullptr, "unknown command " + quotedArgument(name),
                    suggestionFor(name, commandNames()));
}

CommandInput inputOf(const Subcommand& sub) {
  CommandInput input{sub.operands};
  for (std::size_t i = 0; i < std::size(kCommandOptions); ++i) {
    if (!sub.options[i]) continue;
    switch (kCommandOptions[i].option) {
      case kForceOption:
        input.force = true;
        break;
      case kDryRunOption:
        input.dryRun = true;
        break;
      case kStrictGenerationsOption:
        input.strictGenerations = true;
        break;
    }
  }
  return input;
}

void addSubcommand(CLI::App& app, const char* name, const Command* command,
                   std::deque<Subcommand>& subcommands) {
  Subcommand& sub = subcommands.emplace_back();
  sub.command = command;
  sub.app = app.add_subcommand(name);
  sub.app->set_help_flag();  // the texts are the command table's
  sub.app->add_flag("-h,--help", sub.help)->disable_flag_override();
  for (std::size_t i = 0; i < std::size(kCommandOptions); ++i) {
    if (takes(command, kCommandOptions[i])) {
      sub.app->add_flag(kCommandOptions[i].flag, sub.options[i])->disable_flag_override();
    }
  }
  sub.app->add_option("operands", sub.operands);
  sub.app->allow_extras();
}

CommandResult runHelpCommand(const Subcommand& sub) {
  if (sub.help || sub.operands.empty()) return printed(toolHelp());
  if (sub.operands.size() > 1) {
    return usageError(nullptr,
                      "help takes one command, not " + std::to_string(sub.operands.size()));
  }
  if (sub.operands[0] == "help") return printed(toolHelp());
  const Command* command = findCommand(sub.operands[0]);
  if (command == nullptr) return unknownCommand(sub.operands[0]);
  return printed(commandHelp(*command));
}

CommandResult runSubcommand(Subcommand& sub, const std::vector<std::string>& afterSeparator) {
  if (!sub.app->remaining().empty()) {
    const std::string option = sub.app->remaining().front();
    return usageError(sub.command, "unknown option " + quotedArgument(option),
                      suggestionFor(option, optionNames(sub.command)));
  }
  sub.operands.insert(sub.operands.end(), afterSeparator.begin(), afterSeparator.end());
  if (sub.command == nullptr) return runHelpCommand(sub);
  const Command& command = *sub.command;
  if (sub.help) return printed(commandHelp(command));
  const std::vector<std::string> names = operandNames(command);
  const std::size_t required = requiredOperandCount(command);
  if (sub.operands.size() < required) {
    // The operands that are missing are the last ones, the optional leading ones left out.
    const std::vector<std::string> needed = operandNames(command, required);
    std::string missing;
    for (std::size_t i = sub.operands.size(); i < needed.size(); ++i) missing += " " + needed[i];
    const bool several = needed.size() - sub.operands.size() > 1;
    return usageError(&command,
                      std::string(several ? "missing operands" : "missing operand") + missing);
  }
  if (sub.operands.size() > names.size()) {
    return usageError(&command, "unexpected operand " + quotedArgument(sub.operands[names.size()]) +
                                    " (" + command.name + " takes " + command.operands + ")");
  }
  if (const std::optional<std::string> problem = operandProblem(command, sub.operands)) {
    return usageError(&command, *problem);
  }
  return command.run(inputOf(sub));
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

CommandResult runCommandLine(std::vector<std::string> arguments) {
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
  for (const Command& command : commandTable())
    addSubcommand(app, command.name, &command, subcommands);
  addSubcommand(app, "help", nullptr, subcommands);

  std::vector<const char*> argv = {"business-provision"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  std::string problem;
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ArgumentMismatch& error) {
    // "force was given a disallowed flag override": a value given to a flag, as --force=1.
    const std::string what = error.what();
    problem = "option --" + what.substr(0, what.find(' ')) + " takes no value";
  } catch (const CLI::ParseError& error) {
    problem = error.what();
    if (!problem.empty()) problem[0] = static_cast<char>(std::tolower(problem[0]));
  }
  const auto chosen = std::find_if(subcommands.begin(), subcommands.end(),
                                   [](const Subcommand& sub) { return sub.app->parsed(); });
  if (!problem.empty()) {
    return usageError(chosen == subcommands.end() ? nullptr : chosen->command, problem);
  }
  if (!app.remaining().empty()) {
    const std::string first = app.remaining().front();
    if (!first.starts_with('-') || first == "-") return unknownCommand(first);
    return usageError(nullptr, "unknown option " + quotedArgument(first),
                      suggestionFor(first, optionNames(nullptr)));
  }
  if (version) {
    if (chosen != subcommands.end() || help) return usageError(nullptr, "--version stands alone");
    return printed(versionText());
  }
  if (chosen == subcommands.end()) {
    if (help) return printed(toolHelp());
    return usageError(nullptr, "missing command");
  }
  if (help) chosen->help = true;
  return runSubcommand(*chosen, afterSeparator);
}

}  // namespace
}  // namespace business

int main(int argc, char** argv) {
  if (!business::ensureStandardDescriptors()) return EX_OSERR;
  try {
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    return business::finish(business::runCommandLine(arguments));
  } catch (const std::bad_alloc&) {
    business::writeErrorLine("out of memory");
    return EX_OSERR;
  } catch (const std::exception& error) {
    business::writeErrorLine(std::string("internal error: ") + error.what());
    return EX_SOFTWARE;
  }
}
