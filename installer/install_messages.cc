/*
 * Turns the facts of a finished or stopped command into the words and exit status shown to the
 * operator. installError is the way in for failures: it words the steps about the install
 * directory itself and hands the others to stagedError, stagedFileError or pairError, which know
 * the staged operand. interruptedError and finishedLine are for a run that a signal reached,
 * before or after it could still be called off, while doneLine and statusLines word success.
 * Nothing here opens a file or changes one; apart from user names looked up by uid, the words rest
 * on the facts, settings and command passed in.
 */
#include "installer/install_messages.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "installer/install_directory.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "words/file_words.h"
#include "words/interrupt_messages.h"
#include "words/pair_words.h"
#include "words/shown_path.h"

namespace business {
namespace {

using file_words::at;

// Both endings are clauses joined to a sentence, hence the leading semicolon. They are
// string_views, so they are wrapped in std::string wherever they are added with +. Choose between
// them by what may have happened already: once a link may have moved, only kLiveUnchanged still
// holds.
constexpr std::string_view kUnchanged = "; nothing changed";
constexpr std::string_view kLiveUnchanged = "; the live pair is unchanged";

// |path| goes in as it is, without shownPath; only paths woven into |what| are passed through
// shownPath by the callers.
OperatorError line(int status, const std::string& path, const std::string& what) {
  return at(status, path, what, {});
}

// getpwuid returns storage that a later call may overwrite, so the name is copied out at once; the
// WrongUser line calls this twice in one expression and relies on that. A uid with no entry, or a
// failed lookup, gives a null pointer and words such as "user 1000".
std::string userName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? std::string(entry->pw_name) : "user " + std::to_string(uid);
}

// Takes the errno saved in the facts, never the current one, which calls such as getpwuid may have
// changed by the time the words are made.
std::string errorText(int error) { return systemErrorText(error); }

// The result is for display only, since shownPath has been applied to it; do not open it.
std::string stagingOf(const InstallSettings& settings) {
  return shownPath(inDirectory(settings.installDirectory, kStagingDirectory));
}

// "pair-0123456789abcdef (3 active records, business key ID 89abcdef01234567)"
std::string pairWords(const PairFacts& pair) {
  // |pair| must have a name: describePair leaves |inspects| false for an empty one, which would
  // end here as a sentence without a subject. statusLines therefore tests the name first.
  if (!pair.inspects) return pair.name + " (which does not load as business-inspect reads it)";
  return pair.name + " (" + std::to_string(pair.activeRecords) +
         (pair.activeRecords == 1 ? " active record" : " active records") + ", business key ID " +
         pair.keyId + ")";
}

// Words the steps about the operand as a whole. A directory that is missing, unreadable or of the
// wrong type is EX_NOINPUT; one that exists but must not be staged from is EX_USAGE.
OperatorError stagedError(const CommandWords& command, const InstallSettings& settings,
                          const InstallFacts& facts) {
  const std::string& staged = command.staged;
  const std::string give = "; give the directory that business-provision stage made";
  switch (facts.step) {
    case InstallStep::StagedOpen:
      if (facts.error == ENOENT) {
        return line(EX_NOINPUT, staged, "there is no such directory" + give);
      }
      // On a device the policy lets the installer read a pair from its staging directory only.
      if (facts.error == EACCES) {
        return line(EX_NOINPUT, staged,
                    "cannot be opened: " + errorText(facts.error) +
                        "; business-install reads it as " + userName(::geteuid()) +
                        ", and on a device only from " + stagingOf(settings));
      }
      return line(EX_NOINPUT, staged, "cannot be opened: " + errorText(facts.error));
    case InstallStep::StagedType:
      // |type| holds the S_IFMT bits alone, so it is compared with S_IFREG directly, without a
      // mask.
      return line(EX_NOINPUT, staged,
                  "is " + (facts.type == S_IFREG ? "a regular file" : fileTypeName(facts.type)) +
                      ", not a directory" + give);
    case InstallStep::StagedIsData:
      return line(EX_USAGE, staged,
                  "is the data directory " + shownPath(settings.dataDirectory) +
                      ", which is the live pair" + give);
    case InstallStep::StagedIsParent:
      return line(EX_USAGE, staged,
                  "holds the data directory " + shownPath(settings.dataDirectory) + give);
    // Meant for StagedIsInstall, where an empty entry means the install directory itself and a
    // filled one a pair inside it. Since this is also where installError's default ends, a step
    // added to InstallStep needs a case of its own, or it would be worded as this one.
    default:
      return line(EX_USAGE, staged,
                  (facts.entry.empty() ? "is the install directory"
                                       : "is a pair of the install directory") +
                      std::string(", whose pairs only business-install switches: "
                                  "business-install rollback makes the previous one live "
                                  "again") +
                      give);
  }
}

// Chooses which file to blame when the key or the store was refused, though the loaders may have
// been reading the installer's copy at the time.
OperatorError pairError(const CommandWords& command, const InstallSettings& settings,
                        const InstallFacts& facts) {
  const std::string& staged = command.staged;
  const std::string keyPath = inDirectory(staged, kBusinessKeyFileName);
  const std::string recordsPath = inDirectory(staged, kRecordFileName);
  // A file the copy could not be read back from is the copy's; every other refusal is of the
  // staged bytes, which the copy holds.
  const DeploymentStep keyStep = facts.keyFacts.load.deployment.step;
  // Both conditions are needed. If records.bin of the copy fails at Open, the line names the file
  // under the copy's directory, because the staged one may be fine. If its contents are refused,
  // the line names the staged records.bin, which has the same bytes and is the one the operator
  // can replace.
  const bool copyFile =
      facts.inCopy && (keyStep == DeploymentStep::Open || keyStep == DeploymentStep::Read ||
                       facts.recordFacts.step == RecordLoadStep::Open ||
                       facts.recordFacts.step == RecordLoadStep::Read);
  const std::string copy = inDirectory(settings.installDirectory, facts.copyName);
  if (facts.step == InstallStep::KeyRefused) {
    return keyFileError(copyFile ? inDirectory(copy, kBusinessKeyFileName) : keyPath,
                        facts.keyFacts);
  }
  return recordFileError(copyFile ? inDirectory(copy, kRecordFileName) : recordsPath, keyPath,
                         facts.incoming.keyId, facts.recordFacts, facts.records);
}

OperatorError stagedFileError(const CommandWords& command, const InstallSettings& settings,
                              const InstallFacts& facts) {
  const std::string file = inDirectory(command.staged, facts.entry);
  const file_words::LineFrame frame{{}, {}};
  switch (facts.staged.open) {
    case FileOpenStep::Open:
      return file_words::openError(file, facts.error,
                                   "; a staged directory holds .key and records.bin, as "
                                   "business-provision stage makes it (on a device, copy both "
                                   "into " +
                                       stagingOf(settings) + " first)",
                                   frame);
    case FileOpenStep::TypeOrSize:
      return file_words::refusedFileError(file, facts.staged.file, "a file of a staged pair",
                                          frame);
    // The open went through, so what failed is the read, worded after the switch. Listing None
    // rather than using a default lets the compiler warn when FileOpenStep gains a value.
    case FileOpenStep::None:
      break;
  }
  return file_words::readError(file, facts.error, frame);
}

}  // namespace

OperatorError installError(const CommandWords& command, const InstallSettings& settings,
                           const InstallFacts& facts) {
  const std::string& install = settings.installDirectory;
  // Only right for steps whose entry is a name in the install directory. The entry of StagedFile
  // belongs to the staged directory, and stagedFileError joins it there.
  const std::string entry = inDirectory(install, facts.entry);
  const std::string lock = inDirectory(install, kLockFile);
  switch (facts.step) {
    case InstallStep::InstallOpen:
      return line(EX_OSFILE, install,
                  "cannot be opened: " + errorText(facts.error) +
                      (facts.error == ENOENT ? "; the platform's init makes it at boot" : ""));
    // |owner| comes from checkUser or from the check repeated after the open; the line ends with
    // the command to run as that owner.
    case InstallStep::WrongUser:
      return line(EX_NOPERM, install,
                  "belongs to " + userName(facts.owner) + ", and business-install runs as its " +
                      "owner, not as " + userName(::geteuid()) + ": " + command.asOwner);
    case InstallStep::Lock:
      return line(EX_CANTCREAT, lock, "cannot be opened and locked: " + errorText(facts.error));
    // Read access is enough to take a flock, which is why any group or other permission bit is
    // refused. A symbolic link does not get this far: O_NOFOLLOW makes the open fail, which is the
    // Lock step.
    case InstallStep::LockFile:
      return line(EX_CANTCREAT, lock,
                  "is not a regular file that only " + userName(::geteuid()) +
                      " can open (mode 0600), so another user could hold the lock; remove it");
    // When the listing of the install directory failed, the entry is "." and the path shown ends
    // in "/.".
    case InstallStep::Leftover:
      return line(EX_CANTCREAT, entry,
                  "left by a run that was stopped, cannot be removed: " + errorText(facts.error) +
                      std::string(kUnchanged));
    case InstallStep::StagedFile:
      return stagedFileError(command, settings, facts);
    case InstallStep::KeyRefused:
    case InstallStep::StoreRefused:
      return pairError(command, settings, facts);
    case InstallStep::Copy:
      return line(EX_CANTCREAT, entry,
                  "the copy of the staged pair cannot be made: " + errorText(facts.error) +
                      std::string(kUnchanged));
    // Names the install directory, not |entry|: here the entry is a file inside the copy, or empty
    // for the copy itself, so joined to the install directory it would give a wrong path.
    case InstallStep::CopySync:
      return line(EX_IOERR, install,
                  "syncing the copy of the staged pair failed: " + errorText(facts.error) +
                      std::string(kUnchanged));
    // Pairs are named after their bytes, so the same name with other bytes is not explained by the
    // operator's input; hence EX_SOFTWARE.
    case InstallStep::NameTaken:
      return line(
          EX_SOFTWARE, entry,
          "holds other bytes than the staged pair of the same name" + std::string(kUnchanged));
    case InstallStep::PairRead:
      return line(EX_IOERR, entry,
                  "cannot be read to compare it with the staged pair: " + errorText(facts.error) +
                      std::string(kUnchanged));
    // linkTarget sets EINVAL itself for a target that is too long, lacks the "pair-" prefix or
    // contains a slash, and readlinkat gives it for an entry that is not a symbolic link. In each
    // case the link names no pair; any other errno is a failed read.
    case InstallStep::ReadLink:
      return line(EX_OSFILE, entry,
                  facts.error == EINVAL ? "names no pair of business-install's; it is damaged"
                                        : "cannot be read: " + errorText(facts.error));
    // Says only that the live pair is unchanged, because `previous` may have moved: pointLink also
    // returns Link when its rename went through and the sync after it failed. EINVAL is what
    // renameat2 gives on a file system that cannot exchange names, so it gets its own words, but
    // only if the outcome is marked RolledBack.
    case InstallStep::Link:
    case InstallStep::Switch:
      return line(EX_CANTCREAT, entry,
                  "cannot be switched: " +
                      (facts.error == EINVAL && facts.outcome == InstallOutcome::RolledBack
                           ? std::string("the file system cannot exchange two links in one step")
                           : errorText(facts.error)) +
                      std::string(kLiveUnchanged));
    case InstallStep::NoPrevious:
      return line(EX_UNAVAILABLE, inDirectory(install, kPreviousLink),
                  facts.previous.name.empty()
                      ? "there is none, so there is no pair to go back to" + std::string(kUnchanged)
                      : "names the live pair " + facts.previous.name +
                            ", so there is no other pair to go back to" + std::string(kUnchanged));
    case InstallStep::SyncAfter:
      return line(
          EX_IOERR, install,
          "the new pair is live, but syncing the directory failed: " + errorText(facts.error) +
              "; the change may not survive a power cut: run sync");
    // The promise holds because removeLeftovers, run under the exclusive lock, removes pairs that
    // neither link names.
    case InstallStep::RemoveAfter:
      return line(EX_IOERR, entry,
                  "the new pair is live, but this pair, which no link names, cannot be removed: " +
                      errorText(facts.error) + "; the next run removes it");
    default:
      return stagedError(command, settings, facts);
  }
}

// For a run called off before the switch only, as it states that nothing changed. The status
// follows the shell's convention of 128 plus the signal: 130 for SIGINT (2), 143 for SIGTERM (15).
OperatorError interruptedError(const CommandWords& command, const InstallSettings& settings,
                               int signal) {
  const std::string before =
      command.command == InstallerCommand::Install    ? "before the new pair was made live"
      : command.command == InstallerCommand::Rollback ? "before the previous pair was made live"
                                                      : "while it waited for the lock";
  return {128 + signal,
          shownPath(command.command == InstallerCommand::Install ? command.staged
                                                                 : settings.installDirectory) +
              ": interrupted by " + signalName(signal) + " " + before +
              ", so the run was called off" + std::string(kUnchanged)};
}

// For a signal that did not stop the run. AlreadyLive is told apart first because that run made
// nothing live; an install and a rollback share the other sentence.
std::string finishedLine(const InstallSettings& settings, const InstallFacts& facts, int signal) {
  const std::string interrupted =
      shownPath(settings.installDirectory) + ": interrupted by " + signalName(signal);
  if (facts.outcome == InstallOutcome::AlreadyLive) {
    return interrupted + " once the run found " + facts.live.name +
           " live already, so it finished; nothing changed";
  }
  return interrupted + " after " + facts.live.name +
         " was made live, so the run finished; it stays live";
}

std::string doneLine(const CommandWords& command, const InstallSettings& settings,
                     const InstallFacts& facts) {
  const std::string data = shownPath(settings.dataDirectory);
  // After a rollback the pair kept is the one that was live until then, as the two links were
  // exchanged, so a second rollback undoes the first.
  const std::string kept =
      facts.previous.name.empty()
          ? "; no pair was live before, so there is none to go back to"
          : "; " + facts.previous.name + " is kept: business-install rollback makes it live again";
  switch (facts.outcome) {
    case InstallOutcome::AlreadyLive:
      return shownPath(command.staged) + " holds the live pair " + pairWords(facts.live) +
             " already; nothing changed";
    case InstallOutcome::RolledBack:
      return "rolled back: " + data + " is " + pairWords(facts.live) + " again" + kept;
    case InstallOutcome::Installed:
      break;
  }
  return "installed " + shownPath(command.staged) + ": " + data + " is " + pairWords(facts.live) +
         kept;
}

std::string statusLines(const InstallSettings& settings, const InstallFacts& facts) {
  const std::string live =
      facts.live.name.empty()
          ? "live: none; nothing was installed, so business-inspect ends with 2"
          : "live: " + shownPath(settings.dataDirectory) + " is " + pairWords(facts.live);
  // The empty name is tested first: with nothing installed both names are empty and would
  // otherwise compare equal, as if `previous` named the live pair. When they are equal and not
  // empty, a rollback stops at NoPrevious.
  const std::string previous =
      facts.previous.name.empty() ? "previous: none; business-install rollback has no pair to go "
                                    "back to"
      : facts.previous.name == facts.live.name
          ? "previous: the live pair itself; business-install rollback has no other pair to go "
            "back to"
          : "previous: " + pairWords(facts.previous) + "; business-install rollback makes it live";
  // Two lines with no newline after the second; ending it is left to the caller.
  return live + "\n" + previous;
}

}  // namespace business
