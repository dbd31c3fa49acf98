// create-key: a new business key file, or the valid one already there kept.

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>
#include <memory>

#include "common/deferred_signals.h"
#include "tools/provision/commands/command_rows.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "tools/provision/store/key_file.h"
#include "tools/provision/system/directory_lock.h"
#include "words/interrupt_messages.h"
#include "words/key_ids.h"
#include "words/shown_path.h"

namespace business {
namespace {

CommandResult createKey(const CommandInput& input) {
  const std::string& path = input.operands[0];
  // Such a path can name only a directory, so it is refused before the lock is taken.
  if (path.ends_with('/')) return failed(directoryNameError(path, "KEYFILE"));
  // Lives until the function returns, so the look at the path, the clean-up and the creation all
  // happen under one exclusive lock, and two runs of create-key cannot both find the path free.
  UniqueFd lock;
  if (const DirectoryLockFacts locked =
          lockTargetDirectory(path, lock, DirectoryLock::Exclusive, waitingNotice(input));
      locked.failed()) {
    return failed(lockError(path, locked));
  }
  CommandResult result;
  KeyHolder holder;
  struct stat status {};
  // lstat does not follow a symbolic link, so a link at KEYFILE is refused as no regular file,
  // even one that points to a valid key.
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      return failed({EX_CANTCREAT, shownPath(path) + ": is " +
                                       fileTypeName(status.st_mode & S_IFMT) +
                                       ", not a regular file; create-key replaces nothing"});
    }
    if (const KeyFileFacts facts = loadKeyFile(path, holder); facts.failed()) {
      return failed(keyKeptError(path, facts));
    }
    // Reached only once the existing key has loaded; a refused file leaves the directory as it
    // was.
    removeLeftoverTemporaryFiles(lock, path);
    result.output = "kept the existing business key " + shownPath(path) + "\n" +
                    keyIdLines(businessKeyIdOf(holder.key));
    return result;
  }
  // errno is still that of lstat, as no call comes between. ENOENT alone means the path is free;
  // EACCES, for one, ends here with status 73.
  if (errno != ENOENT) {
    return failed(
        {EX_CANTCREAT, shownPath(path) + ": cannot be examined: " + systemErrorText(errno)});
  }
  // Tested this late so that keeping an existing key does not depend on the random source.
  if (auto refused = withoutRandomSource()) return std::move(*refused);
  // SIGINT, SIGTERM and SIGHUP wait from before the first file is touched until the report is
  // written: one that comes before the rename cancels the write, one after it ends the run once
  // the report is written.
  const auto held = std::make_shared<DeferredSignals>();
  removeLeftoverTemporaryFiles(lock, path);
  // The callback says whether to go on: it turns false once a held signal is pending, which
  // cancels the write.
  const KeyCreationFacts facts =
      createKeyFile(path, holder, [&held] { return held->pending() == 0; });
  if (facts.cancelled()) {
    const int signal = held->take();
    result = failed(cancelledWriteError(path, "key file", signal,
                                        "; no key file was created" + temporaryLeft(facts.write)));
    // take() has removed the signal from the hold, so it is recorded here, where interruptionOf
    // looks first and writeResult then ends the process by it.
    result.endingSignal = signal;
    result.heldSignals = held;
    return result;
  }
  if (facts.failed()) {
    result = failed(keyCreationError(path, facts, temporaryLeft(facts.write)));
    // No interruptedLine is set, since no new key file is in place to speak of; a signal that
    // arrived meanwhile still ends the run after the error line.
    result.heldSignals = held;
    return result;
  }
  result.output =
      "created business key " + shownPath(path) + "\n" + keyIdLines(businessKeyIdOf(holder.key));
  // Used if standard output fails, so the operator still learns that the key exists.
  result.done = shownPath(path) + " was created";
  result.heldSignals = held;
  // Captures a copy of the path: writeResult calls this after createKey has returned, and |path|
  // is a reference into the input.
  result.interruptedLine = [path](int signal) {
    return finishedWriteLine(path, "key file", signal);
  };
  return result;
}

constexpr ExitStatusRow kStatuses[] = {
    {0, "the key file was created or kept"},
    {64, kUsageErrorMeaning},
    {65, "KEYFILE exists but is not a valid key file; it is left alone"},
    {66, "KEYFILE exists but cannot be opened"},
    {70, kInternalFailureMeaning},
    {71, kSystemFailedMeaning},
    {73, "KEYFILE cannot be created, or is not a regular file"},
    {74, kOutputErrorMeaning},
};

}  // namespace

const Command kCreateKeyCommand = {
    .name = "create-key",
    .operands = "KEYFILE",
    .options = {},
    .summary = "create a business key file, or keep the valid one already there",
    .description =
        "Creates KEYFILE holding a new random business key, sealed under this build's\n"
        "container key. A valid key file already at KEYFILE is kept as it is; anything\n"
        "else at that path is never replaced. SIGINT, SIGTERM or SIGHUP before the\n"
        "rename that puts the new key file in place cancels the write; after it, the\n"
        "key file stays. Either way the run then ends by the signal.\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = createKey,
};

}  // namespace business
