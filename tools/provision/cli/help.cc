/*
 * Builds the texts of --help, COMMAND --help and --version as strings, leaving the writing to the
 * caller. The whole-tool text walks the command table twice, once for usage lines and once for
 * summaries, while a command's own text is laid out from its single row. Both go through the line
 * builders of the unnamed namespace, which fix the column widths, so a new row in the table shows
 * up in both texts without a change here.
 */
#include "tools/provision/cli/help.h"

#include "words/key_ids.h"

namespace business {
namespace {

constexpr char kProgramName[] = "business-provision";

// The statuses of the tool as a whole; each command's row has its own.
constexpr ExitStatusRow kToolStatuses[] = {
    {0, "success"},
    {64, "usage error"},
    {65, "invalid manifest, or invalid key file or store content"},
    {66, "an input cannot be opened or read"},
    {70, "internal failure"},
    {71, "the random source or the system failed"},
    {73, "an output cannot be created, or is refused"},
    {74, "input or output error, standard output included"},
};

std::string statusLine(const ExitStatusRow& row) {
  std::string code = std::to_string(row.status);
  // resize pads the number to four characters, so 0 and 64 both put their meaning at column six. A
  // meaning that runs over several lines has to bring those six spaces itself, as build-id's row
  // for 65 does.
  code.resize(4, ' ');
  return "  " + code + row.meaning + "\n";
}

std::string usageLine(const Command& command) {
  std::string line = std::string(kProgramName) + " " + command.name + " [-h]";
  // Flags follow -h in the order of the row's options, so fleet gives "business-provision fleet
  // [-h] [--json] MANIFEST... REPORTS".
  for (const CommandOptionRow& option : command.options)
    line += std::string(" [") + option.flag + "]";
  return line + " " + command.operands;
}

// An option's help: the flag in a column of its own, or on a line of its own when it is too
// wide for it, and the words indented beside it.
std::string optionHelp(const CommandOptionRow& option) {
  constexpr std::size_t kFlagColumn = 12;
  const std::string indent(2 + kFlagColumn, ' ');
  std::string flag = option.flag;
  std::string help = "  " + flag;
  // A flag of ten characters still leaves two spaces before its help; one of eleven would leave a
  // single space, so from there on the help starts on the next line.
  if (flag.size() < kFlagColumn - 1) {
    help.resize(2 + kFlagColumn, ' ');
  } else {
    help += "\n" + indent;
  }
  for (const char c : std::string_view(option.help))
    help += c == '\n' ? "\n" + indent : std::string(1, c);
  return help + "\n";
}

}  // namespace

std::string toolHelp() {
  std::string help = std::string("usage: ") + kProgramName + " [-h|--help] [--version]\n";
  help += std::string("       ") + kProgramName + " help [SUBCOMMAND]\n";
  // Seven spaces are the width of "usage: ", which lines each command up under the first usage
  // line.
  for (const Command* command : commandTable()) help += "       " + usageLine(*command) + "\n";
  help +=
      "\n"
      "Makes and checks the files business-inspect reads on a device: the business key\n"
      "file KEYFILE and the record store RECORDS, sealed from a JSON manifest MANIFEST.\n"
      "\n"
      "commands:\n";
  for (const Command* command : commandTable()) {
    std::string name = command->name;
    // resize cuts as well as pads, so a command name must stay under 12 characters to keep its end
    // and a space before the summary; create-key takes ten.
    name.resize(12, ' ');
    help += "  " + name + command->summary + "\n";
  }
  help +=
      "  help        show the usage of a command\n"
      "\n"
      "options:\n"
      "  -h, --help  show this usage and exit\n"
      "  --version   show the version and this build's container key ID, and exit\n"
      "\n"
      "Options may stand before or after the operands; \"--\" ends the options.\n"
      "MANIFEST \"-\" is standard input. \"business-provision help SUBCOMMAND\" shows\n"
      "a command's operands, options and exit statuses.\n"
      "\n"
      "exit status:\n";
  for (const ExitStatusRow& row : kToolStatuses) help += statusLine(row);
  help += "  inspect exits as business-inspect does (0, 2, 3), or 64 or 74.\n";
  help += "  build-id exits 65 when FILE was built with another container key.\n";
  return help;
}

std::string commandHelp(const Command& command) {
  // The description ends with its own line feed, so the one before "options:" makes the blank
  // line.
  std::string help = "usage: " + usageLine(command) + "\n\n" + command.description + "\noptions:\n";
  for (const CommandOptionRow& option : command.options) help += optionHelp(option);
  help += "  -h, --help  show this usage and exit\n";
  help += "  --version   show the version and this build's container key ID, and exit\n\n" +
          std::string(command.statusHeading) + "\n";
  for (const ExitStatusRow& row : command.statuses) help += statusLine(row);
  return help;
}

std::string versionText() {
  // This is the same ID that build-id compares a program's note with.
  return std::string(kProgramName) + " " + BUSINESS_PROJECT_VERSION + "\ncontainer key ID " +
         containerKeyId() + "\n";
}

}  // namespace business
