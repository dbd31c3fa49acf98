#include "tools/provision/messages/program_messages.h"

#include <sysexits.h>

#include <cerrno>

#include "words/shown_path.h"

namespace business {
namespace {

// Why a program file carries no usable build note, in the operator's words.
std::string buildNoteProblemWords(BuildNoteProblem problem) {
  switch (problem) {
    case BuildNoteProblem::NotElf:
      return "is not an ELF file, so it is no program of this project";
    case BuildNoteProblem::UnknownElfKind:
      return "is an ELF file of a class or byte order that ELF does not define: it is damaged";
    case BuildNoteProblem::HeaderCutShort:
      return "ends inside its ELF header: it is truncated";
    case BuildNoteProblem::SectionEntrySize:
      return "its section table's entries are smaller than a section header: it is damaged";
    case BuildNoteProblem::SectionTableOutside:
      return "its section table runs past the end of the file: it is truncated or damaged";
    case BuildNoteProblem::NoteSectionOutside:
      return "a note section runs past the end of the file: it is truncated or damaged";
    case BuildNoteProblem::ProgramEntrySize:
      return "its program header table's entries are smaller than a program header: it is "
             "damaged";
    case BuildNoteProblem::ProgramTableOutside:
      return "its program header table runs past the end of the file: it is truncated or damaged";
    case BuildNoteProblem::NoteSegmentOutside:
      return "a note segment runs past the end of the file: it is truncated or damaged";
    case BuildNoteProblem::NotesOverlap:
      return "two of its note sections or note segments overlap: the file is damaged";
    case BuildNoteProblem::NoteOutsideSection:
      return "a note runs past the end of its section: the file is damaged";
    case BuildNoteProblem::NoteOutsideSegment:
      return "a note runs past the end of its segment: the file is damaged";
    case BuildNoteProblem::ConflictingBuildNotes:
      return "carries two build notes that name different builds: the file is damaged";
    case BuildNoteProblem::NoBuildNote:
      return "is an ELF file without a build note: it is no program of this project, or one "
             "built before the programs carried the note";
    case BuildNoteProblem::MalformedBuildNote:
      return "its build note is not of the form container-key-id=<16 hex digits>;version=<version>"
             ": it is damaged";
    case BuildNoteProblem::None:
      break;
  }
  return "its build note could not be read";
}

OperatorError at(int status, const std::string& path, const std::string& what) {
  return {status, shownPath(path) + ": " + what};
}

}  // namespace

OperatorError programFileError(const std::string& path, const ProgramFileFacts& facts) {
  const std::string reason = systemErrorText(facts.error, LastComponent::Followed);
  switch (facts.step) {
    case ProgramFileStep::Open:
      return at(EX_NOINPUT, path,
                facts.error == ENOENT ? "there is no such file" : "cannot be opened: " + reason);
    case ProgramFileStep::Examine:
      return at(EX_NOINPUT, path, "cannot be examined: " + reason);
    case ProgramFileStep::NotRegular:
      return at(EX_NOINPUT, path, "is " + fileTypeName(facts.type) + ", not a program file");
    case ProgramFileStep::TooLarge:
      return at(EX_DATAERR, path,
                "is " + std::to_string(facts.size) + " bytes, larger than any program build-id " +
                    "reads (" + std::to_string(kMaxProgramFileSize) + " bytes)");
    case ProgramFileStep::Read:
    case ProgramFileStep::None:
      break;
  }
  return at(EX_IOERR, path,
            facts.error == 0 ? std::string("it ended before it was read whole; it is changing")
                             : "reading it failed: " + reason);
}

OperatorError buildNoteError(const std::string& path, BuildNoteProblem problem) {
  return at(EX_DATAERR, path, buildNoteProblemWords(problem));
}

std::string buildNoteLines(const BuildNote& note) {
  return "container key ID " + note.containerKeyId + "\nversion " + note.version + "\n";
}

std::string thisBuildLine() { return "the container key ID is this build's\n"; }

OperatorError otherBuildError(const std::string& path, const BuildNote& note,
                              const std::string& ours) {
  return at(EX_DATAERR, path,
            "was built with container key ID " + note.containerKeyId + ", not this build's " +
                ours + ": a key file made by either build does not open with the other");
}

}  // namespace business
