#pragma once

// The operator's words for stage: the directory it refuses, a pair it could not stage, and the
// line of a pair that was.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tools/provision/store/file_kind.h"
#include "tools/provision/store/staged_pair.h"
#include "tools/provision/system/input_guard.h"
#include "words/operator_error.h"

namespace business {

// The three operands of stage.
struct StageOperands {
  const std::string& keyPath;
  const std::string& recordsPath;
  const std::string& directory;
};

// stageTargetError refuses a DIR that exists, is one of the inputs or cannot be examined;
// nothing when it is a new path.
std::optional<OperatorError> stageTargetError(const StageOperands& operands,
                                              const OutputPathFacts& facts, FileKind kind);

// stageLeftWords ends a line about a pair that was not staged: "nothing was staged", and what
// the run could not remove of what it made, with what to do about it.
std::string stageLeftWords(const StageOperands& operands, const StageFacts& facts);

// stageError explains why the pair was not staged.
OperatorError stageError(const StageOperands& operands, const StageFacts& facts);

// stagedLine is what a stage that succeeded prints.
std::string stagedLine(const StageOperands& operands, std::size_t activeRecords,
                       std::string_view businessKeyId);

}  // namespace business
