#include "tools/provision/messages/usage_messages.h"

#include "words/byte_quote.h"
#include "words/json_text.h"

namespace business {
namespace {

// An argument in a message, escaped so that the message stays one line whatever it holds, and
// written so that its bytes can be had back when they are not UTF-8.
std::string quotedArgument(std::string_view argument) {
  return isUtf8(argument) ? quoteJson(argument, true) : quoteBytes(argument);
}

// What an operand names: stage's DIR is the one that names a directory.
std::string kindOfOperand(const std::string& name) { return name == "DIR" ? "directory" : "file"; }

std::string problemWords(const UsageFacts& facts) {
  switch (facts.mistake) {
    case UsageMistake::MissingCommand:
      return "missing command";
    case UsageMistake::UnknownCommand:
      return "unknown command " + quotedArgument(facts.argument);
    case UsageMistake::HelpTakesOne:
      return "help takes one command, not " + std::to_string(facts.count);
    case UsageMistake::UnknownOption:
      return "unknown option " + quotedArgument(facts.argument);
    case UsageMistake::OptionBeforeCommand:
      return "options follow the command: business-provision " + std::string(facts.command) + " " +
             facts.argument + " ...";
    case UsageMistake::OptionTakesNoValue:
      return "option " + facts.argument + " takes no value";
    case UsageMistake::VersionStandsAlone:
      return "--version stands alone";
    case UsageMistake::MissingOperands: {
      std::string words = facts.names.size() > 1 ? "missing operands" : "missing operand";
      for (const std::string& name : facts.names) words += " " + name;
      return words;
    }
    case UsageMistake::UnexpectedOperand:
      return "unexpected operand " + quotedArgument(facts.argument) + " (" + facts.command +
             " takes " + facts.commandOperands + ")";
    case UsageMistake::EmptyOperand:
      return facts.names.front() + " cannot be empty; name a " + kindOfOperand(facts.names.front());
    case UsageMistake::DashOperand: {
      const std::string kind = kindOfOperand(facts.names.front());
      return facts.names.front() + " cannot be \"-\"; name a " + kind + " (./- for a " + kind +
             " called -)";
    }
    case UsageMistake::Unparsed:
      break;
  }
  return facts.argument;
}

}  // namespace

std::string usageError(const UsageFacts& facts) {
  const std::string command = facts.command != nullptr ? facts.command : "";
  return (command.empty() ? "" : command + ": ") + problemWords(facts) +
         "; see 'business-provision" + (command.empty() ? "" : " " + command) + " --help'" +
         facts.suggestion;
}

}  // namespace business
