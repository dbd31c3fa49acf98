#pragma once

// The operator's words for the steps of seal and check: the manifest operand, the records it
// describes, the target RECORDS, the directory lock, the store that was there, and what a seal
// did.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "tools/provision/manifest/manifest.h"
#include "tools/provision/manifest/manifest_input.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/store/existing_store.h"
#include "tools/provision/store/prepared_store.h"
#include "tools/provision/store/store_diff.h"
#include "tools/provision/system/directory_lock.h"
#include "tools/provision/system/file_write.h"
#include "tools/provision/system/input_guard.h"
#include "words/operator_error.h"

namespace business {

// manifestName is how messages name the manifest operand: "standard input" for "-".
std::string manifestName(const std::string& operand);

// manifestInputError explains why the manifest |operand| was not read: 66 when it cannot be
// opened, 74 when reading fails, 65 when it is too large or is no manifest (with a hint when
// it is a sealed file, as when the operands are swapped).
OperatorError manifestInputError(const std::string& operand, const ManifestInputFacts& facts);

// prepareError explains why the manifest |operand| was not sealed, reading |manifest|.
OperatorError prepareError(const std::string& operand, const Manifest& manifest,
                           const PrepareFacts& facts);

// sealTargetError refuses a RECORDS that cannot be examined, is not a regular file, or is
// KEYFILE or the manifest under any name; nothing when |facts| allow writing there.
std::optional<OperatorError> sealTargetError(const std::string& records,
                                             const OutputPathFacts& facts,
                                             const std::string& keyPath,
                                             const std::string& manifestOperand);

// directoryNameError refuses the output operand |operand| ("RECORDS"), given as |path|, which
// ends in "/" and so names a directory.
OperatorError directoryNameError(const std::string& path, std::string_view operand);

// dryRunUnwritableError says that a seal could not write |records|, as its directory may not be
// written by this run (|error|); the dry run itself writes nothing.
OperatorError dryRunUnwritableError(const std::string& records, int error);

// lockError explains why the directory of |path| could not be opened and locked.
OperatorError lockError(const std::string& path, const DirectoryLockFacts& facts);

// lockWaitingLine says that a run waits for the lock of |directory|.
std::string lockWaitingLine(const std::string& directory);

// temporaryLeft is what a line about the write of |facts| adds when the write left its temporary
// file behind: its path and why it was not removed; empty when it was.
std::string temporaryLeft(const FileWriteFacts& facts);

// storeWriteFailure explains a failed write of RECORDS, and a temporary file it left; |replacing|
// tells whether a store was there.
OperatorError storeWriteFailure(const std::string& records, const FileWriteFacts& facts,
                                bool replacing);

// sealInterruptedError says that |signal| cancelled the write of RECORDS before its rename, and
// a temporary file it left.
OperatorError sealInterruptedError(const std::string& records, const FileWriteFacts& facts,
                                   bool replacing, int signal);

// sealReport is what a seal that succeeded prints, or a dry run that would: each slot that
// changes and the summary; |warnings| gets the generations that do not rise.
struct SealReport {
  std::string output;
  std::vector<std::string> warnings;
};
SealReport sealReport(const std::string& records, const std::optional<StoreDiff>& diff,
                      const Manifest& manifest, bool dryRun);

// randomSourceError refuses a run that needs random bytes when the system's random source
// failed with |error| before anything was written.
OperatorError randomSourceError(int error);

// keyNotice is the line seal, check and show end with on standard error: which key they used.
std::string keyNotice(const std::string& keyPath, std::string_view businessKeyId);

// keyIdLines are the IDs to note beside a key file: its business key ID and the container key
// ID of this build, one line each.
std::string keyIdLines(std::string_view businessKeyId);

}  // namespace business
