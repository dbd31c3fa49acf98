#pragma once

// The pieces every line about a file is made of: how it is framed, and the words for a file
// that cannot be opened, examined or read, or written into place.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "container/deployment_record.h"
#include "words/operator_error.h"

namespace business::file_words {

// What a situation puts around the words of a file: a prefix ("warning: ") and what it goes on
// with ("; seal --force replaces it ..."), so that its line is made in one piece.
struct LineFrame {
  std::string_view before;
  std::string_view after;
};

// at is the line "<path>: <what>" in |frame|, with |status|.
OperatorError at(int status, const std::string& path, std::string_view what,
                 const LineFrame& frame);

// refusedFileError names a file refused for its type or size as what it is against
// |expected|.
OperatorError refusedFileError(const std::string& path, const RefusedFile& file,
                               std::string_view expected, const LineFrame& frame);

// openError explains an open that failed with |error|; |whatMakesOne| follows "there is no
// such file".
OperatorError openError(const std::string& path, int error, std::string_view whatMakesOne,
                        const LineFrame& frame);

// readError explains a read that failed with |error|, 0 when the file ended early.
OperatorError readError(const std::string& path, int error, const LineFrame& frame);

// writeFailure is what a write that stopped at the step of |facts| did, then |unchanged|.
std::string writeFailure(const ReplaceFacts& facts, std::string_view unchanged);

// temporaryLeftWords goes on a line whose write left its temporary file |temporaryPath|
// behind, its removal having failed with |error|.
std::string temporaryLeftWords(const std::string& temporaryPath, int error);

}  // namespace business::file_words
