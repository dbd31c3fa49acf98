// stage: a key file and a store that belong together, copied into a new directory the device's
// installer takes as one pair.

#include <sys/stat.h>

#include <array>
#include <memory>

#include "common/deferred_signals.h"
#include "model/business_record.h"
#include "tools/provision/commands/command_rows.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/stage_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "tools/provision/store/pair_inspection.h"
#include "tools/provision/store/staged_pair.h"
#include "tools/provision/system/directory_lock.h"
#include "tools/provision/system/input_guard.h"
#include "words/interrupt_messages.h"
#include "words/key_ids.h"
#include "words/shown_path.h"

namespace business {
namespace {

// DIR without the slashes that may end it: "pair/" names the directory "pair".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

CommandResult stage(const CommandInput& input) {
  const std::string directory = withoutTrailingSlashes(input.operands[2]);
  const StageOperands operands{input.operands[0], input.operands[1], directory};
  const std::array<std::string, 2> inputs = {operands.keyPath, operands.recordsPath};
  const OutputPathFacts target = examineOutputPath(directory, inputs);
  const bool regular = target.exists && !target.input && target.type == S_IFREG;
  if (const auto refused =
          stageTargetError(operands, target, regular ? kindOfFile(directory) : FileKind::Other)) {
    return failed(*refused);
  }
  const PairInspection pair = inspectPair(operands.keyPath, operands.recordsPath);
  if (pair.failed()) return failed(inspectionError(operands.keyPath, operands.recordsPath, pair));
  if (auto refused = withoutRandomSource()) return std::move(*refused);
  // The lock is waited for before any signal is held back: an interrupt meanwhile ends the run
  // at once, with nothing made.
  UniqueFd parent;
  if (const DirectoryLockFacts locked =
          lockTargetDirectory(directory, parent, DirectoryLock::Exclusive, waitingNotice(input));
      locked.failed()) {
    return failed(lockError(directory, locked));
  }
  // SIGINT, SIGTERM and SIGHUP wait from before the staging directory is made until the report
  // is written: one that comes before the rename calls the stage off, one after it ends the run
  // once the report is written.
  const auto held = std::make_shared<DeferredSignals>();
  const StageFacts staged = stagePair(parent, operands.keyPath, operands.recordsPath, directory,
                                      pair.result.report, [&held] { return held->pending() == 0; });
  CommandResult result;
  if (staged.step == StageStep::Cancelled) {
    const int signal = held->take();
    result = failed(
        cancelledWriteError(directory, "staged pair", signal, stageLeftWords(operands, staged)));
    result.endingSignal = signal;
  } else if (staged.step != StageStep::None) {
    result = failed(stageError(operands, staged));
  } else {
    result.output = stagedLine(operands, countActiveRecords(pair.result.records), staged.keyId);
    result.done = shownPath(directory) + " was staged";
    result.interruptedLine = [directory](int signal) {
      return finishedWriteLine(directory, "staged pair", signal);
    };
  }
  result.heldSignals = held;
  return result;
}

constexpr ExitStatusRow kStatuses[] = {
    {0, "DIR was created holding the pair"},
    {64, kUsageErrorMeaning},
    {65, "invalid key file or store, or RECORDS does not open under KEYFILE"},
    {66, "KEYFILE or RECORDS cannot be opened"},
    {70, "internal failure, or the staged pair does not report what the pair does"},
    {71, kSystemFailedMeaning},
    {73, "DIR exists, is an input, or cannot be created"},
    {74,
     "input or output error, reading the staged pair back and standard output\n"
     "      included"},
};

}  // namespace

const Command kStageCommand = {
    .name = "stage",
    .operands = "KEYFILE RECORDS DIR",
    .options = {},
    .summary = "copy a key file and a store that belong together into a new directory",
    .description =
        "Loads RECORDS under the business key of KEYFILE, exactly as business-inspect\n"
        "does, and creates DIR holding copies of both under the names a device reads:\n"
        ".key and records.bin, modes 0600, DIR itself 0700. DIR is made beside its name\n"
        "and renamed into place once the copy inspects as the pair does, so a run that\n"
        "fails or is interrupted leaves nothing at DIR. DIR must be a new path.\n"
        "\n"
        "On a debug build, push DIR, make it readable for the user system, copy the\n"
        "pair into the device's staging directory as system and install it from there\n"
        "(the device lets business-install read a pair from nowhere else):\n"
        "  adb shell rm -rf /data/local/tmp/business-staged\n"
        "  adb push DIR /data/local/tmp/business-staged\n"
        "  adb shell chmod -R a+rX /data/local/tmp/business-staged\n"
        "  adb shell su system cp /data/local/tmp/business-staged/.key "
        "/data/local/tmp/business-staged/records.bin /data/.business.d/staging/\n"
        "  adb shell su system /system_ext/bin/business-install /data/.business.d/staging\n"
        "  adb shell su system rm /data/.business.d/staging/.key "
        "/data/.business.d/staging/records.bin\n"
        "  adb shell rm -rf /data/local/tmp/business-staged\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = stage,
};

}  // namespace business
