#pragma once

// The operator's words for a command line that cannot run: the mistake, where to read the
// usage, and the name the operator most likely meant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace business {

enum class UsageMistake : std::uint8_t {
  MissingCommand,
  UnknownCommand,       // |argument| is the name given
  HelpTakesOne,         // |count| commands were given to help
  UnknownOption,        // |argument| is the option given
  OptionBeforeCommand,  // |argument| is an option of |command|, given before its name
  OptionTakesNoValue,   // |argument| is the option, without its value
  VersionStandsAlone,
  MissingOperands,    // |names| are those missing
  UnexpectedOperand,  // |argument| is the first one too many
  EmptyOperand,       // the operand |names|[0] is empty
  DashOperand,        // the operand |names|[0] is "-"
  Unparsed,           // the command-line parser's own words are in |argument|
};

struct UsageFacts {
  UsageMistake mistake = UsageMistake::MissingCommand;
  // The command whose usage was broken, and its operands as its usage line names them; null
  // for the tool as a whole.
  const char* command = nullptr;
  const char* commandOperands = nullptr;
  std::string argument = {};
  std::vector<std::string> names = {};
  std::size_t count = 0;
  std::string suggestion = {};  // what suggestionFor gives for the argument, or nothing
};

// usageError is the one line of a usage error: "seal: missing operand RECORDS; see
// 'business-provision seal --help'".
std::string usageError(const UsageFacts& facts);

}  // namespace business
