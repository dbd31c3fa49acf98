#include "tools/provision/messages/store_messages.h"

#include <sys/stat.h>
#include <sysexits.h>

#include "model/business_record.h"
#include "tools/provision/messages/diff_messages.h"
#include "words/file_words.h"
#include "words/interrupt_messages.h"
#include "words/key_ids.h"
#include "words/record_messages.h"
#include "words/shown_path.h"

namespace business {
namespace {

constexpr char kStandardInputName[] = "standard input";

// What the operand is when it is one of the sealed files rather than a manifest.
std::string sealedFileWords(FileKind kind) {
  return kind == FileKind::RecordStore ? "a sealed record store"
                                       : "a sealed container such as a business key file";
}

}  // namespace

std::string temporaryLeft(const FileWriteFacts& facts) {
  return facts.replace.removalError == 0
             ? std::string()
             : file_words::temporaryLeftWords(facts.temporaryPath, facts.replace.removalError);
}

std::string manifestName(const std::string& operand) {
  return operand == "-" ? kStandardInputName : shownPath(operand);
}

OperatorError manifestInputError(const std::string& operand, const ManifestInputFacts& facts) {
  const std::string name = manifestName(operand);
  switch (facts.step) {
    case ManifestInputStep::Open:
      return {EX_NOINPUT, name + ": cannot open the manifest: " + systemErrorText(facts.error)};
    case ManifestInputStep::Examine:
      return {EX_NOINPUT, name + ": cannot examine the manifest: " + systemErrorText(facts.error)};
    case ManifestInputStep::Directory:
      return {EX_NOINPUT, name + ": is a directory; a manifest is a file"};
    case ManifestInputStep::TooLarge:
      return {EX_DATAERR, name + ": " + kManifestTooLarge};
    case ManifestInputStep::Read:
      return {EX_IOERR, name + ": reading the manifest failed: " + systemErrorText(facts.error)};
    case ManifestInputStep::Sealed:
      return {EX_DATAERR, name + ": is " + sealedFileWords(facts.kind) +
                              ", not a manifest; give the JSON manifest as MANIFEST, in the "
                              "order of the command's usage"};
    case ManifestInputStep::Invalid:
    case ManifestInputStep::None:
      break;
  }
  return {EX_DATAERR, name + ":" + std::to_string(facts.syntax.position.line) + ":" +
                          std::to_string(facts.syntax.position.column) + ": " +
                          facts.syntax.message};
}

OperatorError prepareError(const std::string& operand, const Manifest& manifest,
                           const PrepareFacts& facts) {
  const std::string name = manifestName(operand);
  const auto violations = [&] {
    return formatRuleViolations(facts.slot, manifest.slots[facts.slot], facts.violations,
                                manifest.recordOfSlot[facts.slot]);
  };
  switch (facts.step) {
    case PrepareStep::Manifest:
      return manifestInputError(operand, facts.manifest);
    case PrepareStep::InactiveRecord:
      return {EX_DATAERR, name + ": " + violations()};
    case PrepareStep::RecordRule: {
      const std::size_t others = facts.othersBreaking;
      return {EX_DATAERR,
              name + ": " + violations() +
                  (others == 0 ? std::string()
                               : "; " + std::to_string(others) +
                                     (others == 1 ? " more record breaks" : " more records break") +
                                     " a rule")};
    }
    case PrepareStep::SharedIdentity:
      return {
          EX_DATAERR,
          name + ": " + formatDuplicates(manifest.slots, facts.duplicates, manifest.recordOfSlot)};
    case PrepareStep::Seal:
      if (facts.seal.step == SealStep::Nonce) {
        return {EX_OSERR, "the random source failed to give a slot nonce"};
      }
      return {EX_SOFTWARE,
              "slot " + std::to_string(facts.slot) + ": the record could not be sealed"};
    case PrepareStep::LoadBack:
    case PrepareStep::None:
      break;
  }
  return {EX_SOFTWARE, "the sealed store does not load back; nothing was written"};
}

std::optional<OperatorError> sealTargetError(const std::string& records,
                                             const OutputPathFacts& facts,
                                             const std::string& keyPath,
                                             const std::string& manifestOperand) {
  if (facts.namesDirectory) return directoryNameError(records, "RECORDS");
  if (!facts.examined()) {
    return OperatorError{
        EX_CANTCREAT, shownPath(records) + ": cannot be examined: " + systemErrorText(facts.error)};
  }
  if (!facts.exists) return std::nullopt;
  if (facts.type != S_IFREG) {
    return OperatorError{EX_CANTCREAT,
                         shownPath(records) + ": is " + fileTypeName(facts.type) +
                             ", not a regular file; seal replaces only a record store"};
  }
  if (!facts.input) return std::nullopt;
  const std::string input = *facts.input == 0 ? "the business key file " + shownPath(keyPath)
                            : manifestOperand == "-"
                                ? std::string("the manifest, given on standard input")
                                : "the manifest " + shownPath(manifestOperand);
  return OperatorError{EX_CANTCREAT,
                       shownPath(records) + ": is " + input +
                           "; seal never writes over an input, so give RECORDS another path"};
}

OperatorError directoryNameError(const std::string& path, std::string_view operand) {
  return {EX_CANTCREAT, shownPath(path) + ": ends in \"/\", so it names a directory; " +
                            std::string(operand) +
                            " is a file: give its path without the \"/\" at the end"};
}

OperatorError dryRunUnwritableError(const std::string& records, int error) {
  const std::string directory = containingDirectory(records);
  return {EX_CANTCREAT, shownPath(records) +
                            ": seal could not write it: this run may not create files in " +
                            (directory == "." ? std::string("the current directory")
                                              : "its directory " + shownPath(directory)) +
                            " (" + systemErrorText(error) + "); the dry run wrote nothing"};
}

OperatorError lockError(const std::string& path, const DirectoryLockFacts& facts) {
  if (facts.step == DirectoryLockStep::Examine) {
    return {EX_CANTCREAT, shownPath(path) + ": its directory " + shownPath(facts.directory) +
                              " cannot be examined: " + systemErrorText(facts.error)};
  }
  return {EX_CANTCREAT,
          shownPath(path) + ": its directory " + shownPath(facts.directory) +
              " cannot be opened and locked: " +
              (facts.step == DirectoryLockStep::Link
                   ? "it is a symbolic link, which is not followed; name the directory itself"
                   : systemErrorText(facts.error))};
}

std::string lockWaitingLine(const std::string& directory) {
  return "waiting for the lock on " +
         (directory == "." ? std::string("the current directory")
                           : "the directory " + shownPath(directory)) +
         ", held by another process";
}

OperatorError storeWriteFailure(const std::string& records, const FileWriteFacts& facts,
                                bool replacing) {
  if (facts.step == FileWriteStep::Name)
    return {EX_OSERR, "the random source failed to give a temporary file name"};
  return storeWriteError(records, facts.replace, replacing, temporaryLeft(facts));
}

OperatorError sealInterruptedError(const std::string& records, const FileWriteFacts& facts,
                                   bool replacing, int signal) {
  return cancelledWriteError(
      records, "store", signal,
      (replacing ? "; it is unchanged" : "; no store was written") + temporaryLeft(facts));
}

SealReport sealReport(const std::string& records, const std::optional<StoreDiff>& diff,
                      const Manifest& manifest, bool dryRun) {
  SealReport report;
  const std::size_t active = countActiveRecords(manifest.slots);
  if (diff) {
    for (const SlotChange& change : diff->changes) report.output += slotChangeLine(change) + "\n";
    // A deactivation is told as one, as a removal is; only --strict-generations refuses it
    // without a generation that rises.
    for (const GenerationIssue& issue : diff->generationIssues) {
      if (!issue.deactivated) report.warnings.push_back("warning: " + generationIssueLine(issue));
    }
  }
  report.output += std::string(dryRun ? "would seal " : "sealed ") + std::to_string(active) +
                   (active == 1 ? " active record into " : " active records into ") +
                   shownPath(records) + (diff && diff->changes.empty() ? "; no slot changed" : "") +
                   "\n";
  return report;
}

OperatorError randomSourceError(int error) {
  return {EX_OSERR,
          "the system's random source failed: " + systemErrorText(error) + "; nothing was written"};
}

std::string keyNotice(const std::string& keyPath, std::string_view businessKeyId) {
  return "business key " + shownPath(keyPath) + ": business key ID " + std::string(businessKeyId);
}

std::string keyIdLines(std::string_view businessKeyId) {
  return "business key ID " + std::string(businessKeyId) + "\ncontainer key ID " +
         containerKeyId() + "\n";
}

}  // namespace business
