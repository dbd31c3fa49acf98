#include "tools/provision/messages/stage_messages.h"

#include <sys/stat.h>
#include <sysexits.h>

#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "words/shown_path.h"

namespace business {
namespace {

constexpr std::string_view kNothingStaged = "; nothing was staged";

std::string inputPath(const StageOperands& operands, const std::string& operand) {
  return operand == "KEYFILE" ? operands.keyPath : operands.recordsPath;
}

}  // namespace

std::optional<OperatorError> stageTargetError(const StageOperands& operands,
                                              const OutputPathFacts& facts, FileKind kind) {
  const std::string dir = shownPath(operands.directory);
  if (!facts.examined()) {
    return OperatorError{EX_CANTCREAT,
                         dir + ": cannot be examined: " + systemErrorText(facts.error)};
  }
  if (!facts.exists) return std::nullopt;
  if (facts.input) {
    const std::string input = *facts.input == 0
                                  ? "the business key file " + shownPath(operands.keyPath)
                                  : "the record store " + shownPath(operands.recordsPath);
    return OperatorError{EX_CANTCREAT, dir + ": is " + input +
                                           "; stage never writes over an input: give DIR a "
                                           "new path"};
  }
  const std::string content =
      facts.type == S_IFREG ? fileKindWords(kind) : fileTypeName(facts.type);
  return OperatorError{EX_CANTCREAT,
                       dir + ": already exists" + (content.empty() ? "" : " (" + content + ")") +
                           "; stage creates DIR as a new directory and replaces nothing: move it "
                           "away or give DIR a new path"};
}

OperatorError stageError(const StageOperands& operands, const StageFacts& facts) {
  const std::string dir = shownPath(operands.directory);
  const std::string reason = systemErrorText(facts.error);
  switch (facts.step) {
    case StageStep::Lock:
      return lockError(operands.directory, facts.lock);
    case StageStep::Cancelled:  // the command words the signal that called it off
      break;
    case StageStep::Name:
      return {EX_OSERR, dir + ": the random source failed to give a temporary name" +
                            std::string(kNothingStaged)};
    case StageStep::Create:
      return {EX_CANTCREAT, dir + ": its temporary directory cannot be created: " + reason +
                                std::string(kNothingStaged)};
    case StageStep::ReadInput:
      return {EX_IOERR,
              shownPath(inputPath(operands, facts.file)) + ": reading it again failed: " +
                  (facts.error == 0 ? std::string("it ended early; it is changing") : reason) +
                  std::string(kNothingStaged)};
    case StageStep::WriteFile:
    case StageStep::Sync:
      return {EX_IOERR,
              dir + ": writing the staged pair failed: " + reason + std::string(kNothingStaged)};
    case StageStep::ReadBack:
      // What was just written does not read back: the file system failed it.
      return {EX_IOERR,
              inspectionError(operands.directory + "/" + kBusinessKeyFileName,
                              operands.directory + "/" + kRecordFileName, facts.readBack,
                              " (reading the staged pair back)" + std::string(kNothingStaged))
                  .message};
    case StageStep::Exists:
      return {EX_CANTCREAT, dir +
                                ": appeared while the pair was staged; stage replaces nothing: "
                                "move it away or give DIR a new path" +
                                std::string(kNothingStaged)};
    case StageStep::Rename:
      return {EX_CANTCREAT,
              dir + ": cannot be put in place: " + reason + std::string(kNothingStaged)};
    case StageStep::SyncParent:
      return {EX_IOERR, dir + ": the staged pair is in place, but syncing its directory failed: " +
                            reason + "; it may not survive a power cut"};
    case StageStep::Differs:
    case StageStep::None:
      break;
  }
  return {EX_SOFTWARE, dir + ": the staged pair does not report what " +
                           shownPath(operands.recordsPath) + " does under " +
                           shownPath(operands.keyPath) + std::string(kNothingStaged)};
}

std::string stagedLine(const StageOperands& operands, std::size_t activeRecords,
                       std::string_view businessKeyId) {
  return "staged " + shownPath(operands.keyPath) + " and " + shownPath(operands.recordsPath) +
         " into " + shownPath(operands.directory) + ": " + std::to_string(activeRecords) +
         (activeRecords == 1 ? " active record" : " active records") + ", business key ID " +
         std::string(businessKeyId) + "\n";
}

}  // namespace business
