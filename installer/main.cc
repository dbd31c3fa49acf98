// business-install: installs a staged pair, rolls back to the pair before it, or tells which
// pairs are installed. The command line only; the steps are in install.h.
#include <pwd.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/deferred_signals.h"
#include "common/file_io.h"
#include "common/standard_descriptors.h"
#include "installer/install.h"
#include "installer/install_messages.h"
#include "words/key_ids.h"
#include "words/shown_path.h"

namespace {

constexpr std::string_view kUsage =
    "usage: business-install STAGED_DIR\n"
    "       business-install rollback\n"
    "       business-install status\n"
    "\n"
    "Installs the key file and the record store in STAGED_DIR: copies them "
    "into\n" BUSINESS_INSTALL_DIR
    ", checks the copy as business-inspect reads a pair, and makes it\n"
    "the pair that " BUSINESS_DATA_DIR
    " names, in one atomic step. The pair that was live\n"
    "before is kept. rollback makes the kept pair live again; status shows the live\n"
    "and the kept pair. Runs as the owner of " BUSINESS_INSTALL_DIR
    ", with no other power.\n"
    "\n"
    "options:\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and this build's container key ID, and exit\n"
    "\n"
    "exit status:\n"
    "  0   installed, live already, rolled back, or the status printed\n"
    "  64  usage error, or STAGED_DIR is the data directory, its parent, the install\n"
    "      directory or one of its pairs\n"
    "  65  the staged pair does not inspect\n"
    "  66  STAGED_DIR or one of its files is missing, unreadable or of the wrong type\n"
    "  69  there is no previous pair to roll back to\n"
    "  70  internal failure\n"
    "  71  no memory was left for a cipher context\n"
    "  72  the install directory or one of its links cannot be read\n"
    "  73  the lock cannot be taken, the copy made, a link switched, or what a killed\n"
    "      run left removed\n"
    "  74  a file could not be read or synced, or the line saying what is live could\n"
    "      not be written\n"
    "  77  run by another user than the install directory's owner\n"
    "  128+n  signal n ended the run (130 for SIGINT)\n";

bool writeLine(int fd, const std::string& text) {
  return business::writeFully(fd, business::asBytes(text + "\n"));
}

void writeError(const std::string& message) {
  writeLine(STDERR_FILENO, "business-install: " + message);
}

void announceWait(const std::string& lock) {
  writeError("waiting for " + business::shownPath(lock) + ", which another process holds locked");
}

int usageError(const std::string& what) {
  writeError(what + "; business-install --help shows the usage");
  return EX_USAGE;
}

// The same command run as the install directory's owner, for the line that refuses another user.
std::string asOwner(int argc, char** argv) {
  struct stat status {};
  const passwd* owner =
      ::stat(BUSINESS_INSTALL_DIR, &status) == 0 ? ::getpwuid(status.st_uid) : nullptr;
  std::string command = "su ";
  command.append(owner != nullptr ? std::string(owner->pw_name) : std::to_string(status.st_uid));
  for (int i = 0; i < argc; ++i) command.append(" ").append(business::shownPath(argv[i]));
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened, so that no file takes the place of a standard stream.
  if (!business::ensureStandardDescriptors()) return EX_OSERR;
  std::vector<std::string> operands;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!optionsEnd && argument == "--") {
      optionsEnd = true;
    } else if (!optionsEnd && (argument == "-h" || argument == "--help")) {
      return business::writeFully(STDOUT_FILENO, business::asBytes(kUsage)) ? EX_OK : EX_IOERR;
    } else if (!optionsEnd && argument == "--version") {
      return writeLine(STDOUT_FILENO, "business-install " BUSINESS_PROJECT_VERSION
                                      "\ncontainer key ID " +
                                          business::containerKeyId())
                 ? EX_OK
                 : EX_IOERR;
    } else if (!optionsEnd && argument.size() > 1 && argument.front() == '-') {
      return usageError("unknown option " + business::shownPath(argument));
    } else {
      operands.emplace_back(argument);
    }
  }
  if (operands.size() != 1) {
    return usageError(operands.empty() ? "STAGED_DIR, rollback or status is missing"
                                       : "one STAGED_DIR is installed at a time");
  }
  const std::string& operand = operands.front();
  const bool rollback = operand == "rollback";
  const bool status = operand == "status";
  const business::CommandWords words{rollback ? business::InstallerCommand::Rollback
                                     : status ? business::InstallerCommand::Status
                                              : business::InstallerCommand::Install,
                                     rollback || status ? std::string() : operand,
                                     asOwner(argc, argv)};

  // SIGINT, SIGTERM and SIGHUP wait until the report is written: one that comes before the
  // switch calls the run off, one after it ends the run once the report is written.
  business::DeferredSignals held;
  business::InstallSettings settings{BUSINESS_INSTALL_DIR, BUSINESS_DATA_DIR, announceWait,
                                     [&held] { return held.pending() == 0; }};
  const business::InstallFacts facts = rollback ? business::rollBack(settings)
                                       : status ? business::readStatus(settings)
                                                : business::installPair(operand, settings);
  const bool done = !facts.failed();
  if (!done && facts.step == business::InstallStep::Cancelled) {
    const int signal = held.take();
    writeError(business::interruptedError(words, settings, signal).message);
    business::endBySignal(signal);
  }
  if (!done) {
    const business::OperatorError error = business::installError(words, settings, facts);
    writeError(error.message);
    if (facts.step < business::InstallStep::SyncAfter) return error.status;
  }
  const std::string report =
      status ? business::statusLines(settings, facts) : business::doneLine(words, settings, facts);
  if (!writeLine(STDOUT_FILENO, report)) {
    writeError(business::shownPath(settings.installDirectory) +
               ": standard output could not be written to say what is live; " +
               "business-install status shows it");
    return EX_IOERR;
  }
  if (const int signal = held.take(); signal != 0) {
    if (!status) writeError(business::finishedLine(settings, facts, signal));
    business::endBySignal(signal);
  }
  // One that comes as the held signals are let go still says what stays before it ends the run.
  held.releaseSaying([&](int signal) {
    return status ? std::string()
                  : "business-install: " + business::finishedLine(settings, facts, signal) + "\n";
  });
  return done ? EX_OK : EX_IOERR;
}
