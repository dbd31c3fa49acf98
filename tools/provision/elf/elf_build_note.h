#pragma once

// Reads the build note (common/build_note.h) from the bytes of a program file: an ELF file of
// either class (32 or 64 bits) and either byte order. The file may come from anywhere, so every
// offset and size it gives is checked against the file before it is used. Notes are found
// through the section table, where the linker leaves them, and through the program headers'
// note segments, which are all a program stripped of its section headers keeps; every note of
// both is read, each byte at most once for each table, and the build notes found must agree.

#include <cstdint>
#include <string>

#include "common/bytes.h"

namespace business {

struct BuildNote {
  std::string containerKeyId;  // 16 lowercase hex digits
  std::string version;
};

// Why readBuildNote found no build note, in the order the checks run.
enum class BuildNoteProblem : std::uint8_t {
  None,
  NotElf,                 // shorter than an ELF identification, or no ELF magic at its start
  UnknownElfKind,         // a class or byte order that ELF does not define
  HeaderCutShort,         // the file ends inside the ELF header
  SectionEntrySize,       // the section table's entries are smaller than a section header
  SectionTableOutside,    // the section table runs past the end of the file
  NoteSectionOutside,     // a note section runs past the end of the file
  ProgramEntrySize,       // the program header table's entries are smaller than a program header
  ProgramTableOutside,    // the program header table runs past the end of the file
  NoteSegmentOutside,     // a note segment runs past the end of the file
  NotesOverlap,           // two note sections, or two note segments, overlap and are not the same
  NoteOutsideSection,     // a note's sizes run past the end of its section
  NoteOutsideSegment,     // a note's sizes run past the end of its segment
  MalformedBuildNote,     // a build note whose description is not of its form
  ConflictingBuildNotes,  // two build notes that name different builds
  NoBuildNote,            // a well-formed ELF file without a build note
};

// readBuildNote finds the build note in |file|. None with |note| filled when there is one of the
// right form and every other build note agrees with it; otherwise the problem that says why
// not, and |note| left as it was.
BuildNoteProblem readBuildNote(ByteView file, BuildNote& note);

}  // namespace business
