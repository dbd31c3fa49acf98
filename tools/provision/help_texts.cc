/*
 * Builds the texts of --help, of one command's help, of --version and of usage errors, and returns
 * them as strings without printing. Two constant tables feed them: kCommandTexts has the prose of
 * each command, kExitStatuses the meaning of each status. The position of a command in the first
 * table is also its column in the second, so both must keep the same order. Usage lines, summaries
 * and operands come from the Command entries of commandTable() instead, and so follow that table
 * by themselves.
 */
#include "tools/provision/help_texts.h"

#include <cstring>

#include "tools/provision/container_key_id.h"
#include "tools/provision/tool_output.h"

namespace business {
namespace {

// What each command's help says before its options.
struct CommandText {
  // Compared by content with Command::name in indexOf, and with the name given to rowOf during
  // compilation, so the spelling must match both.
  const char* name;
  // Ends with a newline; commandHelp adds one more to leave a blank line before the options.
  const char* description;
  // Empty when there are none, not null, as it is appended to a string. Any other text must end
  // with a newline, because the line for -h follows it directly.
  const char* options;  // beyond -h, --help
};

// The order is a contract with kExitStatuses: create-key is column 0, seal 1, check 2, show 3,
// inspect 4, rekey 5, key-id 6 and build-id 7. The shared status rows fill columns 0 to 4 by
// position, so a command inserted among the first five would shift their meanings to the wrong
// command without a compile error. One added at the end, with its statuses given through rowOf,
// disturbs nothing.
constexpr CommandText kCommandTexts[] = {
    {"create-key",
     "Creates KEYFILE holding a new random business key, sealed under this build's\n"
     "container key. A valid key file already at KEYFILE is kept as it is; anything\n"
     "else at that path is never replaced.\n",
     ""},
    {"seal",
     "Seals the records that MANIFEST describes under the business key of KEYFILE into\n"
     "RECORDS, the 65536-byte store that business-inspect reads, and replaces RECORDS\n"
     "atomically. MANIFEST \"-\" is standard input; it may also be a symbolic link, a\n"
     "FIFO or a process substitution. Every record is checked first, with the rules of\n"
     "the inspector; on any error nothing is written. Every input is read before the\n"
     "lock on RECORDS' directory is taken; a run that finds it held says so and waits.\n"
     "\n"
     "RECORDS may be neither KEYFILE nor MANIFEST, under any name, and when it exists\n"
     "it must be a regular file holding a store that opens under KEYFILE. seal then\n"
     "prints one line per slot that was added, changed (with the fields and the\n"
     "generation that changed), moved, deactivated or removed. It warns when a\n"
     "generation goes down, and when a record changes but its generation stays.\n"
     "--force replaces a 65536-byte file that does not open under KEYFILE; nothing\n"
     "else, a key file or a manifest least of all.\n"
     "\n"
     "--dry-run takes every step and gives every refusal and status of seal, under a\n"
     "shared lock, but writes nothing and removes nothing: it prints the lines seal\n"
     "would print, ending with \"would seal\" in place of \"sealed\".\n"
     "\n"
     "A manifest is at most 1048576 bytes and nests at most 8 levels deep.\n",
     "  --force     replace an existing RECORDS of 65536 bytes that does not open\n"
     "              under KEYFILE\n"
     "  --dry-run   print what seal would do and write nothing\n"
     "  --strict-generations\n"
     "              refuse, and write nothing, when a generation goes down or a\n"
     "              changed record keeps its generation\n"},
    {"check",
     "Does everything seal does except writing: checks the manifest with the same rules,\n"
     "seals it under the business key of KEYFILE in memory, and prints exactly the lines\n"
     "business-inspect would print for that store. Without KEYFILE it seals under a\n"
     "throwaway random key instead and prints the same lines, as they do not depend on\n"
     "the key. MANIFEST \"-\" is standard input. A manifest that is refused prints no\n"
     "line. A manifest is at most 1048576 bytes and nests at most 8 levels deep.\n",
     ""},
    {"show",
     "Loads RECORDS under the business key of KEYFILE, exactly as business-inspect\n"
     "does, and prints it as a manifest that seal reads back to the same store. When\n"
     "the store is refused, says why and at which slot.\n",
     ""},
    {"inspect",
     "Runs the inspection of business-inspect on KEYFILE and RECORDS, on any paths,\n"
     "and prints the same lines. When it refuses, prints nothing on standard output\n"
     "and one line on standard error naming the file, the slot and the reason.\n",
     ""},
    {"rekey",
     "Loads RECORDS under the business key of OLDKEY, exactly as business-inspect\n"
     "does, creates NEWKEY holding a new random business key, and seals the same 128\n"
     "records under it into NEWRECORDS. It then inspects NEWRECORDS under NEWKEY and\n"
     "succeeds only when the report is byte for byte that of RECORDS under OLDKEY.\n"
     "\n"
     "NEWKEY and NEWRECORDS must be new paths: an existing file of any kind, an input\n"
     "under any name, or one path given for both is refused. Both files are written\n"
     "atomically under the locks of their directories, with SIGINT, SIGTERM and SIGHUP\n"
     "held back; a run that fails after it created a file removes what it created,\n"
     "and OLDKEY and RECORDS are only read.\n",
     ""},
    {"key-id",
     "Prints the business key ID of the key file KEYFILE: 16 hex digits, the first 8\n"
     "bytes of the SHA-256 of \"business key id v1\" and the 32 key bytes. It names\n"
     "the key without revealing it; seal, check and show name the key they used by it\n"
     "on standard error, and a store that does not open names the ID it was tried with.\n",
     ""},
    {"build-id",
     "Reads the build note of the program file FILE (business-inspect or\n"
     "business-provision, ELF of 32 or 64 bits, either byte order) and prints the\n"
     "container key ID and the version it was built with, and whether that ID is this\n"
     "build's: a key file opens only with programs built with the same container key.\n",
     ""},
};

// One exit status: what it means for the tool, and for each command it applies to.
struct ExitStatus {
  // May occur in several rows: 65 has a shared row and one each for rekey, key-id and build-id.
  int status;
  // Null keeps the row out of toolHelp, as for statuses that only single commands give.
  const char* tool;
  // In the order of kCommandTexts; null where the command does not give the status.
  const char* byCommand[std::size(kCommandTexts)];
};

// rowOf is a row that gives |status| for the command |name| alone, with |meaning|; a name
// that kCommandTexts lacks does not compile.
constexpr ExitStatus rowOf(std::string_view name, int status, const char* meaning) {
  // Every column starts as null and so does the tool text, so the row shows up in the help of one
  // command and nowhere else.
  ExitStatus row{status, nullptr, {}};
  // The search has no bound of its own. Reading past the end of the array is not allowed in a
  // constant expression, and the calls stand in the initializer of a constexpr table, so an
  // unknown name stops the build. Outside a constant expression that protection would be gone.
  std::size_t index = 0;
  while (name != kCommandTexts[index].name) ++index;
  // For "key-id" the search stops at 6, so only byCommand[6] is set.
  row.byCommand[index] = meaning;
  return row;
}

// Both help functions print the rows in the order they stand here, so the rows that apply to one
// command should stay in ascending order of status. The rows written with braces list five
// meanings, create-key to inspect, and the language sets the remaining columns to null. Meanings
// that run over a line continue after six spaces, the width that statusLine puts before the text.
constexpr ExitStatus kExitStatuses[] = {
    {0,
     "success",
     {"the key file was created or kept", "RECORDS was sealed, or with --dry-run would be",
      "the manifest would be sealed; its lines were printed", "the manifest was printed",
      "both files were accepted; the lines were printed"}},
    {2,
     nullptr,
     {nullptr, nullptr, nullptr, nullptr,
      "the business key is unavailable (missing, invalid or unreadable key file)"}},
    {3, nullptr, {nullptr, nullptr, nullptr, nullptr, "the record file was rejected"}},
    {64,
     "usage error",
     {"usage error", "usage error", "usage error", "usage error", "usage error"}},
    {65,
     "invalid manifest, or invalid key file or store content",
     {"KEYFILE exists but is not a valid key file; it is left alone",
      "invalid manifest or key file, an existing RECORDS that does not open\n"
      "      (without --force), or a generation that does not rise (with\n"
      "      --strict-generations)",
      "invalid manifest or key file",
      "invalid key file or store, or a string that is not UTF-8 (printed with\n"
      "      U+FFFD in its place)",
      nullptr}},
    {66,
     "an input cannot be opened or read",
     {"KEYFILE exists but cannot be opened",
      "KEYFILE, MANIFEST or an existing RECORDS cannot be opened",
      "KEYFILE or MANIFEST cannot be opened", "KEYFILE or RECORDS cannot be opened", nullptr}},
    {70,
     "internal failure",
     {"internal failure", "internal failure", "internal failure", nullptr, nullptr}},
    {71,
     "the random source or the system failed",
     {"the random source or the system failed", "the random source or the system failed",
      "the random source or the system failed", "the system failed", nullptr}},
    {73,
     "an output cannot be created, or is refused",
     {"KEYFILE cannot be created, or is not a regular file",
      "RECORDS is refused (an input, not a regular file, not a store) or cannot be\n"
      "      created",
      nullptr, nullptr, nullptr}},
    {74,
     "input or output error, standard output included",
     {"input or output error, standard output included",
      "input or output error, standard output included",
      "input or output error, standard output included",
      "input or output error, standard output included", "standard output could not be written"}},
    // The statuses of rekey, in rows of their own.
    rowOf("rekey", 0, "NEWKEY and NEWRECORDS were written and report what the old pair does"),
    rowOf("rekey", 64, "usage error"),
    rowOf("rekey", 65, "invalid key file or store, or RECORDS does not open under OLDKEY"),
    rowOf("rekey", 66, "OLDKEY or RECORDS cannot be opened"),
    rowOf("rekey", 70, "internal failure, or the new pair does not report what the old one does"),
    rowOf("rekey", 71, "the random source or the system failed"),
    rowOf("rekey", 73, "NEWKEY or NEWRECORDS exists, is an input, or cannot be created"),
    rowOf("rekey", 74,
          "input or output error, reading the new pair back and standard output\n"
          "      included"),
    // The statuses of key-id and build-id.
    rowOf("key-id", 0, "the business key ID was printed"),
    rowOf("key-id", 64, "usage error"),
    rowOf("key-id", 65, "KEYFILE is not a valid key file"),
    rowOf("key-id", 66, "KEYFILE cannot be opened"),
    rowOf("key-id", 70, "internal failure"),
    rowOf("key-id", 71, "the system failed"),
    rowOf("key-id", 74, "input or output error, standard output included"),
    rowOf("build-id", 0, "FILE carries this build's container key ID"),
    rowOf("build-id", 64, "usage error"),
    rowOf("build-id", 65,
          "FILE carries another container key ID, no build note, or is no program\n"
          "      file"),
    rowOf("build-id", 66, "FILE cannot be opened"),
    rowOf("build-id", 74, "input or output error, standard output included"),
};

// Puts the meaning at column six: two spaces, then the code filled up to four characters. 64 gives
// "  64  usage error" and 0 gives "  0   success".
std::string statusLine(int status, const char* meaning) {
  std::string code = std::to_string(status);
  // resize pads a short code but would also cut one longer than four characters; the statuses here
  // have at most two.
  code.resize(4, ' ');
  return "  " + code + meaning + "\n";
}

// Gives the position that serves both as the row in kCommandTexts and as the column in
// ExitStatus::byCommand.
std::size_t indexOf(const Command& command) {
  for (std::size_t i = 0; i < std::size(kCommandTexts); ++i) {
    if (std::strcmp(kCommandTexts[i].name, command.name) == 0) return i;
  }
  // Reached only for a command without an entry in kCommandTexts. The index is still within both
  // tables, but it is that of create-key, so a new command needs an entry of its own.
  return 0;
}

// Lists the options in the order of kCommandOptions, not in an order of the command's own, and
// ends without a newline, because toolHelp and commandHelp go on differently after it.
std::string usageLine(const Command& command) {
  std::string line = std::string(kProgramName) + " " + command.name + " [-h]";
  for (const CommandOptionName& option : kCommandOptions) {
    // Command::options is a set of bits, one for each option; an option is shown when its bit is
    // set.
    if ((command.options & option.option) != 0) line += std::string(" [") + option.flag + "]";
  }
  return line + " " + command.operands;
}

}  // namespace

// Walks the command table twice, first for the usage lines and then for the summaries, so a
// command added to commandTable() appears in both without a change here.
std::string toolHelp() {
  std::string help = std::string("usage: ") + kProgramName + " [-h|--help] [--version]\n";
  // The seven spaces are as wide as "usage: ", which lines up the program name on every usage
  // line.
  help += std::string("       ") + kProgramName + " help [SUBCOMMAND]\n";
  for (const Command& command : commandTable()) help += "       " + usageLine(command) + "\n";
  help +=
      "\n"
      "Makes and checks the files business-inspect reads on a device: the business key\n"
      "file KEYFILE and the record store RECORDS, sealed from a JSON manifest MANIFEST.\n"
      "\n"
      "commands:\n";
  for (const Command& command : commandTable()) {
    std::string name = command.name;
    // Twelve characters, the width used by the fixed "help" and option lines below. A name of
    // twelve or more would touch its summary or be cut; the longest in kCommandTexts, create-key,
    // has ten.
    name.resize(12, ' ');
    help += "  " + name + command.summary + "\n";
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
  // Takes only the rows with a text for the whole tool: 0, 64, 65, 66, 70, 71, 73 and 74. Statuses
  // 2 and 3 are left out, since inspect alone gives them.
  for (const ExitStatus& row : kExitStatuses) {
    if (row.tool != nullptr) help += statusLine(row.status, row.tool);
  }
  // Written by hand, so it has to be kept in step with the column of inspect, which has meanings
  // for 0, 2, 3, 64 and 74.
  help += "  inspect exits as business-inspect does (0, 2, 3), or 64 or 74.\n";
  help += "  build-id exits 65 when FILE was built with another container key.\n";
  return help;
}

// One index selects both the prose and the column of statuses, so the two always speak of the same
// command as long as the tables agree in order.
std::string commandHelp(const Command& command) {
  const std::size_t index = indexOf(command);
  const CommandText& text = kCommandTexts[index];
  // The description brings its own final newline, so the one before "options:" makes the blank
  // line. inspect gets a heading of its own, because its statuses 2 and 3 carry meanings that the
  // other commands do not use.
  std::string help = "usage: " + usageLine(command) + "\n\n" + text.description + "\noptions:\n" +
                     text.options + "  -h, --help  show this usage and exit\n\n" +
                     (std::strcmp(command.name, "inspect") == 0
                          ? "exit status (those of business-inspect, and 74):\n"
                          : "exit status:\n");
  // A null column means that the command does not give the status. For show, column 3, the rows
  // left are 0, 64, 65, 66, 71 and 74.
  for (const ExitStatus& row : kExitStatuses) {
    if (row.byCommand[index] != nullptr) help += statusLine(row.status, row.byCommand[index]);
  }
  return help;
}

// The ID comes from the same containerKeyId() that buildIdCommand compares a program file with, so
// the two outputs can be matched by eye.
std::string versionText() {
  return std::string(kProgramName) + " " + BUSINESS_PROJECT_VERSION + "\ncontainer key ID " +
         containerKeyId() + "\n";
}

// For seal and the problem "no operand" the result is "seal: no operand; see '", the program name
// and " seal --help'". With a null command both mentions of the command fall away. The line
// carries no newline and no program prefix.
std::string usageErrorMessage(const Command* command, std::string_view problem) {
  std::string message;
  if (command != nullptr) message = std::string(command->name) + ": ";
  message += problem;
  message += "; see '";
  message += kProgramName;
  if (command != nullptr) message += std::string(" ") + command->name;
  message += " --help'";
  return message;
}

}  // namespace business
