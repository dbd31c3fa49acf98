// The command line run in-process: every usage mistake is one line and status 64 before any
// command runs, and help is made from the command table.

#include "tools/provision/cli/command_line.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include "tools/provision/cli/help.h"

namespace business {
namespace {

// Takes the list by value so it can be moved into runCommandLine while the caller keeps its own
// copy, which the tests still use for their traces. The callback drops any string it is given, so
// a test judges a run by the CommandResult alone.
CommandResult run(std::vector<std::string> arguments) {
  return runCommandLine(std::move(arguments), [](const std::string&) {});
}

// Brackets keep each argument's edges visible in a failure trace: {"check", ""} is shown as
// business-provision [check] [], where a plain join would lose the empty operand.
std::string shown(const std::vector<std::string>& arguments) {
  std::string line = "business-provision";
  for (const std::string& argument : arguments) line += " [" + argument + "]";
  return line;
}

// No file named here exists: a mistake is refused before any command looks for one.
TEST(CommandLineTest, UsageMistakesAreOneLineAndNothingRuns) {
  // Each row pins which rule speaks when several could. With seal --force --force the repeated
  // option is accepted and all three operands are reported missing, while ---force, with three
  // dashes, counts as the first operand and leaves two missing. The optional KEYFILE of check is
  // filled only when two operands are given, so check "" blames MANIFEST but check "" m.json
  // blames KEYFILE.
  const struct {
    // The arguments after the program's name; the empty list in the first row is therefore a bare
    // business-provision, which is refused for want of a command.
    std::vector<std::string> arguments;
    // The whole message, compared exactly. Its tail points at the command's own help once a known
    // command is at fault, and at the tool's help otherwise, as it does for --version stands alone
    // even after create-key. A near miss such as --verison or sael also gets a suggestion, while
    // --frobnicate, close to nothing, gets none.
    std::string error;
  } kMistakes[] = {
      {{}, "missing command; see 'business-provision --help'"},
      {{"--frobnicate"}, "unknown option \"--frobnicate\"; see 'business-provision --help'"},
      {{"--verison"},
       "unknown option \"--verison\"; see 'business-provision --help'; did you mean "
       "\"--version\"?"},
      {{"--version", "show"}, "--version stands alone; see 'business-provision --help'"},
      {{"--version=1"}, "option --version takes no value; see 'business-provision --help'"},
      {{"--help=x"}, "option --help takes no value; see 'business-provision --help'"},
      {{"-h=1"}, "unknown option \"-=1\"; see 'business-provision --help'"},
      {{"--force=1"}, "unknown option \"--force=1\"; see 'business-provision --help'"},
      {{"--force=1", "seal", "--dry-run=2"},
       "seal: option --dry-run takes no value; see 'business-provision seal --help'"},
      {{"seal", "--force=1", "k", "m.json", "r.bin"},
       "seal: option --force takes no value; see 'business-provision seal --help'"},
      {{"seal", "--dry-run", "--strict-generations=1", "k", "m.json", "r.bin"},
       "seal: option --strict-generations takes no value; see 'business-provision seal --help'"},
      {{"seal", "-h=1"}, "seal: unknown option \"-=1\"; see 'business-provision seal --help'"},
      {{"check"}, "check: missing operand MANIFEST; see 'business-provision check --help'"},
      {{"check", "--dry-run", "m.json"},
       "check: unknown option \"--dry-run\"; see 'business-provision check --help'"},
      {{"check", "--force", "k", "m.json"},
       "check: unknown option \"--force\"; see 'business-provision check --help'"},
      {{"check", "k", "m.json", "x"},
       "check: unexpected operand \"x\" (check takes [KEYFILE] MANIFEST); see 'business-provision "
       "check --help'"},
      {{"frobnicate", "x"}, "unknown command \"frobnicate\"; see 'business-provision --help'"},
      {{"help", "chekc"},
       "unknown command \"chekc\"; see 'business-provision --help'; did you mean \"check\"?"},
      {{"help", "frobnicate"}, "unknown command \"frobnicate\"; see 'business-provision --help'"},
      {{"help", "seal", "show"}, "help takes one command, not 2; see 'business-provision --help'"},
      {{"rekey", "k", "other.key", "r.bin"},
       "rekey: missing operand NEWRECORDS; see 'business-provision rekey --help'"},
      {{"sael", "k", "m.json", "new.bin"},
       "unknown command \"sael\"; see 'business-provision --help'; did you mean \"seal\"?"},
      {{"seal", "--bogus", "k", "m.json", "new.bin"},
       "seal: unknown option \"--bogus\"; see 'business-provision seal --help'"},
      {{"seal", "--forse", "k", "m.json", "new.bin"},
       "seal: unknown option \"--forse\"; see 'business-provision seal --help'; did you mean "
       "\"--force\"?"},
      {{"seal", "k"},
       "seal: missing operands MANIFEST RECORDS; see 'business-provision seal --help'"},
      {{"seal", "k", "m.json"},
       "seal: missing operand RECORDS; see 'business-provision seal --help'"},
      {{"seal", "k", "m.json", "new.bin", "--dry-rnu"},
       "seal: unknown option \"--dry-rnu\"; see 'business-provision seal --help'; did you mean "
       "\"--dry-run\"?"},
      {{"show", "k", "r.bin", "x"},
       "show: unexpected operand \"x\" (show takes KEYFILE RECORDS); see 'business-provision show "
       "--help'"},
      {{"build-id", "--force", "k"},
       "build-id: unknown option \"--force\"; see 'business-provision build-id --help'"},
      {{"key-id"}, "key-id: missing operand KEYFILE; see 'business-provision key-id --help'"},
      {{"key-id", "k", "r.bin"},
       "key-id: unexpected operand \"r.bin\" (key-id takes KEYFILE); see 'business-provision "
       "key-id --help'"},
      {{"build-id", "-"},
       "build-id: FILE cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision build-id --help'"},
      {{"build-id", ""},
       "build-id: FILE cannot be empty; name a file; see 'business-provision build-id --help'"},
      {{"check", "-", "m.json"},
       "check: KEYFILE cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision check --help'"},
      {{"check", ""},
       "check: MANIFEST cannot be empty; name a file; see 'business-provision check --help'"},
      {{"check", "", "m.json"},
       "check: KEYFILE cannot be empty; name a file; see 'business-provision check --help'"},
      {{"check", "k", ""},
       "check: MANIFEST cannot be empty; name a file; see 'business-provision check --help'"},
      // fleet takes one manifest or more, then the reports.
      {{"fleet"},
       "fleet: missing operands MANIFEST REPORTS; see 'business-provision fleet --help'"},
      {{"fleet", "m.json"},
       "fleet: missing operand REPORTS; see 'business-provision fleet --help'"},
      {{"fleet", "a.json", "", "reports"},
       "fleet: MANIFEST cannot be empty; name a file; see 'business-provision fleet --help'"},
      {{"fleet", "a.json", "b.json", ""},
       "fleet: REPORTS cannot be empty; name a file; see 'business-provision fleet --help'"},
      {{"fleet", "--json=1", "a.json", "r"},
       "fleet: option --json takes no value; see 'business-provision fleet --help'"},
      {{"create-key", "-"},
       "create-key: KEYFILE cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision create-key --help'"},
      {{"create-key", ""},
       "create-key: KEYFILE cannot be empty; name a file; see 'business-provision create-key "
       "--help'"},
      {{"inspect", "-", "r.bin"},
       "inspect: KEYFILE cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision inspect --help'"},
      {{"inspect", "k", "-"},
       "inspect: RECORDS cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision inspect --help'"},
      {{"rekey", "k", "new.key", "r.bin"},
       "rekey: missing operand NEWRECORDS; see 'business-provision rekey --help'"},
      {{"rekey", "-", "new.key", "r.bin", "new.bin"},
       "rekey: OLDKEY cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision rekey --help'"},
      {{"rekey", "k", "new.key", "r.bin", "-"},
       "rekey: NEWRECORDS cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision rekey --help'"},
      {{"seal", "-", "m.json", "new.bin"},
       "seal: KEYFILE cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision seal --help'"},
      {{"seal", "k", "m.json", "-"},
       "seal: RECORDS cannot be \"-\"; name a file (./- for a file called -); see "
       "'business-provision seal --help'"},
      {{"stage", "k", "r.bin", ""},
       "stage: DIR cannot be empty; name a directory; see 'business-provision stage --help'"},
      {{"stage", "k", "r.bin", "-"},
       "stage: DIR cannot be \"-\"; name a directory (./- for a directory called -); see "
       "'business-provision stage --help'"},
      {{"seal", "---force"},
       "seal: missing operands MANIFEST RECORDS; see 'business-provision seal --help'"},
      {{"seal", "--force", "--force"},
       "seal: missing operands KEYFILE MANIFEST RECORDS; see 'business-provision seal --help'"},
      {{"seal", "-f"}, "seal: unknown option \"-f\"; see 'business-provision seal --help'"},
      {{"-"}, "unknown command \"-\"; see 'business-provision --help'"},
      {{"seal", "--", "--force"},
       "seal: missing operands MANIFEST RECORDS; see 'business-provision seal --help'"},
      {{"create-key", "--version", "-h"},
       "--version stands alone; see 'business-provision --help'"},
      {{"seal", "--version=1", "k", "m.json", "r.bin"},
       "seal: option --version takes no value; see 'business-provision seal --help'"},
      {{"seal", "--verison"},
       "seal: unknown option \"--verison\"; see 'business-provision seal --help'; did you mean "
       "\"--version\"?"},
      // An option of the command before its name: where it goes instead.
      {{"--dry-run", "seal", "k", "m.json", "r.bin"},
       "seal: options follow the command: business-provision seal --dry-run ...; see "
       "'business-provision seal --help'"},
      {{"--strict-generations", "--dry-run", "seal", "k", "m.json", "r.bin"},
       "seal: options follow the command: business-provision seal --strict-generations ...; see "
       "'business-provision seal --help'"},
      {{"--force", "check", "m.json"},
       "unknown option \"--force\"; see 'business-provision --help'"},
      {{"--version", "--help"}, "--version stands alone; see 'business-provision --help'"},
      {{"-x"}, "unknown option \"-x\"; see 'business-provision --help'"},
      {{"help", "-x"}, "unknown option \"-x\"; see 'business-provision --help'"},
      {{"help", "--force"}, "unknown option \"--force\"; see 'business-provision --help'"},
      {{"seal", "--", "-"},
       "seal: missing operands MANIFEST RECORDS; see 'business-provision seal --help'"},
  };
  // The rows are independent and checked with EXPECT, so one wrong message does not hide those
  // after it; the trace tells which command line failed.
  for (const auto& mistake : kMistakes) {
    SCOPED_TRACE(shown(mistake.arguments));
    const CommandResult result = run(mistake.arguments);
    EXPECT_EQ(result.status, EX_USAGE);
    // Equality with a text that holds no newline is what proves the mistake takes one line, and
    // that the message carries no line end of its own.
    EXPECT_EQ(result.error, mistake.error);
    // Output and warnings must both stay empty: a script that reads the output of a refused
    // command line gets nothing it could take for a result.
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(result.warnings.empty());
  }
}

// The expected texts come from toolHelp, versionText and commandHelp rather than from literals, so
// rewording the help needs no change here. What is pinned is which spelling leads to which text,
// and that the table's entries appear in it.
TEST(CommandLineTest, HelpAndVersionComeFromTheTable) {
  // An empty command line is a mistake, not a request for help: it ends with the usage status,
  // while the explicit requests below end with 0.
  EXPECT_EQ(run({}).status, EX_USAGE);
  // The first element names its type because the element type of the braced list is deduced from
  // it; the plain {"-h"} that follows could not supply one. The same holds for the other lists in
  // this test. help help and help --help ask for the tool's help, since help has no page of its
  // own.
  for (const std::vector<std::string>& tool : {std::vector<std::string>{"--help"},
                                               {"-h"},
                                               {"help"},
                                               {"help", "help"},
                                               {"help", "--help"}}) {
    SCOPED_TRACE(shown(tool));
    const CommandResult result = run(tool);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, toolHelp());
  }
  EXPECT_EQ(run({"--version"}).output, versionText());
  // COMMAND --version is --version; with operands it is --version with something else, a usage
  // error wherever it stands, as --version COMMAND is.
  for (const std::vector<std::string>& asked : {std::vector<std::string>{"help", "--version"},
                                                {"seal", "--version"},
                                                {"seal", "--force", "--version"},
                                                {"create-key", "--version"}}) {
    // Another option before --version does no harm, as seal --force --version shows. This is
    // narrower than it looks: create-key --version -h is among the usage mistakes above, so a help
    // request beside --version is refused.
    SCOPED_TRACE(shown(asked));
    const CommandResult result = run(asked);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, versionText());
  }
  for (const std::vector<std::string>& asked :
       {std::vector<std::string>{"seal", "k", "m.json", "r.bin", "--version"},
        {"seal", "--force", "--version", "k"},
        {"--version", "seal"}}) {
    // One operand is enough to turn the request into a mistake, whether it stands before
    // --version, as k does in the first row, or after it, as in the second.
    SCOPED_TRACE(shown(asked));
    const CommandResult result = run(asked);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.output, "");
    // Only the start of the message is compared here; the full text, with the help it points to,
    // is pinned among the usage mistakes.
    EXPECT_TRUE(result.error.starts_with("--version stands alone")) << result.error;
  }
  // Walking the table means a command added to it is checked here without a new row, and fails if
  // its help leaves out one of its statuses or options.
  for (const Command* command : commandTable()) {
    SCOPED_TRACE(command->name);
    const std::string help = commandHelp(*command);
    // Four spellings must give the same page. The last one shows that --help wins over the operand
    // count: seal k alone is refused for two missing operands, but seal k --help prints the help
    // and ends with 0.
    for (const std::vector<std::string>& asked : {std::vector<std::string>{command->name, "--help"},
                                                  {command->name, "-h"},
                                                  {"help", command->name},
                                                  {command->name, "k", "--help"}}) {
      const CommandResult result = run(asked);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, help);
    }
    // The tool's help names every command and its usage; a command's help its every status
    // and option.
    EXPECT_NE(toolHelp().find(std::string(command->name) + " [-h]"), std::string::npos);
    EXPECT_NE(toolHelp().find(command->summary), std::string::npos);
    // The blanks around the number keep a short status from being found inside a longer one:
    // searching for "  6 " does not match a line that starts with "  64 ".
    for (const ExitStatusRow& row : command->statuses) {
      EXPECT_NE(help.find("  " + std::to_string(row.status) + " "), std::string::npos)
          << row.status;
    }
    // An option has to appear twice, in brackets in the usage line, as in " [--force]", and after
    // two blanks where the options are described.
    for (const CommandOptionRow& option : command->options) {
      EXPECT_NE(help.find(" [" + std::string(option.flag) + "]"), std::string::npos);
      EXPECT_NE(help.find("  " + std::string(option.flag)), std::string::npos);
    }
  }
}

// Reaching the missing-file message is the proof that parsing succeeded, because a usage mistake
// would have ended the run earlier with another status. The file names are relative, so the test
// relies on the working directory holding no file called no.key or --no.key.
TEST(CommandLineTest, OptionsAreTakenBeforeAfterAndNotBeyondTheSeparator) {
  // A dry run of a seal whose key file is missing: the key is looked for only once the command
  // line holds, so these reach the command, which names the key file it did not find.
  const struct {
    std::vector<std::string> arguments;
    // The first two rows expect the same text, so the place of --dry-run makes no difference. In
    // the third, everything after -- is an operand, so --no.key comes back as the name of a key
    // file instead of as an unknown option.
    std::string error;
  } kRuns[] = {
      {{"seal", "--dry-run", "no.key", "m.json", "r.bin"},
       "no.key: there is no such file; business-provision create-key no.key makes one"},
      {{"seal", "no.key", "m.json", "r.bin", "--dry-run"},
       "no.key: there is no such file; business-provision create-key no.key makes one"},
      {{"seal", "--", "--no.key", "m.json", "r.bin"},
       "--no.key: there is no such file; business-provision create-key --no.key makes one"},
  };
  for (const auto& c : kRuns) {
    SCOPED_TRACE(shown(c.arguments));
    const CommandResult result = run(c.arguments);
    // EX_NOINPUT is 66, against the 64 of a usage mistake, so the status alone already tells that
    // the command itself was reached.
    EXPECT_EQ(result.status, EX_NOINPUT);
    EXPECT_EQ(result.error, c.error);
  }
}

}  // namespace
}  // namespace business
