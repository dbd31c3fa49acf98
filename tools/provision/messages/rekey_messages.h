#pragma once

// The operator's words for rekey: new paths it refuses, the pair it could not write with what
// it removed again, and the line of a run that succeeded.

#include <cstddef>
#include <optional>
#include <string>

#include "tools/provision/store/file_kind.h"
#include "tools/provision/store/new_pair.h"
#include "tools/provision/system/input_guard.h"
#include "words/operator_error.h"

namespace business {

// The four operands of rekey.
struct RekeyOperands {
  const std::string& oldKey;
  const std::string& newKey;
  const std::string& records;
  const std::string& newRecords;
};

// sharedNewPathError refuses one path given for both NEWKEY and NEWRECORDS.
OperatorError sharedNewPathError(const RekeyOperands& operands);

// newPathError refuses the new path |path|, given as |operand| ("NEWKEY"), where |facts| found
// a file, or which could not be examined; |inputs| were OLDKEY and RECORDS, in that order, and
// |kind| is what a regular file there holds. Nothing when there is no file.
std::optional<OperatorError> newPathError(const RekeyOperands& operands, const char* operand,
                                          const std::string& path, const OutputPathFacts& facts,
                                          FileKind kind);

// pairError explains why the new pair was not written, and what the run removed again or left
// for the operator to remove.
OperatorError pairError(const RekeyOperands& operands, const PairFacts& facts,
                        const PairRemoval& removal);

// interruptedPairError says that |signal| cancelled the write of the file of |facts| (step
// Interrupted) before its rename, and what the run removed again or left.
OperatorError interruptedPairError(const RekeyOperands& operands, const PairFacts& facts,
                                   int signal, const PairRemoval& removal);

// finishedPairLine says that |signal| arrived once the new pair |newKey|, |newRecords| was in
// place, so the run finished and both files stay.
std::string finishedPairLine(const std::string& newKey, const std::string& newRecords, int signal);

// rekeyedLine is what a rekey that succeeded prints.
std::string rekeyedLine(const RekeyOperands& operands, std::size_t activeRecords);

}  // namespace business
