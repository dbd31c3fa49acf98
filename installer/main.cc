// business-install STAGED_DIR: makes the staged pair the data directory built in, in one step.
#include <sysexits.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/standard_descriptors.h"
#include "installer/install.h"
#include "installer/install_messages.h"
#include "tools/provision/messages/shown_path.h"
#include "tools/provision/store/key_ids.h"

namespace {

constexpr std::string_view kUsage =
    "usage: business-install STAGED_DIR\n"
    "Checks the key file and the record store in STAGED_DIR as business-inspect reads them and\n"
    "makes STAGED_DIR the data directory " BUSINESS_DATA_DIR
    " in one atomic step;\n"
    "the previous data directory is left in STAGED_DIR, so that the same command puts it back.\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and this build's container key ID, and exit\n";

bool writeLine(int fd, const std::string& text) {
  return business::writeFully(fd, business::asBytes(text + "\n"));
}

void writeError(const std::string& message) {
  writeLine(STDERR_FILENO, "business-install: " + message);
}

void announceWait(const std::string& directory) {
  writeError("waiting for the lock on " + business::shownPath(directory) +
             ", held by another run of business-install");
}

int usageError(const std::string& what) {
  writeError(what + "; business-install --help shows the usage");
  return EX_USAGE;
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
    return usageError(operands.empty() ? "STAGED_DIR is missing"
                                       : "one STAGED_DIR is installed at a time");
  }

  const business::InstallSettings settings{BUSINESS_DATA_DIR, BUSINESS_DATA_UID, BUSINESS_DATA_GID,
                                           announceWait};
  business::InstallFacts facts;
  if (!business::installPair(operands.front(), settings, &facts)) {
    const business::OperatorError error = business::installError(operands.front(), settings, facts);
    writeError(error.message);
    return error.status;
  }
  if (!writeLine(STDOUT_FILENO, business::installedLine(operands.front(), settings, facts))) {
    writeError(business::shownPath(settings.dataDirectory) +
               ": holds the new pair, but standard output could not be written to say so");
    return EX_IOERR;
  }
  return EX_OK;
}
