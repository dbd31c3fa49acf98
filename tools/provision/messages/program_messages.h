#pragma once

// The operator's words for build-id: a program file that cannot be read, one without a usable
// build note, and one built with another container key.

#include <string>

#include "tools/provision/elf/elf_build_note.h"
#include "tools/provision/system/program_file.h"
#include "words/operator_error.h"

namespace business {

// programFileError explains why the program file |path| was not read.
OperatorError programFileError(const std::string& path, const ProgramFileFacts& facts);

// buildNoteError explains why |path| carries no usable build note.
OperatorError buildNoteError(const std::string& path, BuildNoteProblem problem);

// buildNoteLines are the container key ID and the version |note| names, one line each.
std::string buildNoteLines(const BuildNote& note);

// thisBuildLine says that the container key ID of a program file is this build's.
std::string thisBuildLine();

// otherBuildError says that |path| was built with the container key ID of |note|, not
// |ours|.
OperatorError otherBuildError(const std::string& path, const BuildNote& note,
                              const std::string& ours);

}  // namespace business
