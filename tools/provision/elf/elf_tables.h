#pragma once

// The parts of an ELF file that lead to its notes: the identification, the header, the section
// table's note sections and the program header table's note segments. Every offset and size
// comes from the file and is checked against it before it is used.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_reader.h"
#include "common/bytes.h"
#include "tools/provision/elf/elf_build_note.h"

namespace business {

// A note section or note segment: where it lies in the file, and the alignment its notes are
// laid out with (4, or 8 for an area aligned to exactly 8).
struct NoteArea {
  std::uint64_t offset = 0;
  ByteView bytes;
  std::size_t alignment = 4;
};

struct ElfNoteAreas {
  ByteOrder order = ByteOrder::Little;
  std::vector<NoteArea> sections;  // in the order of the section table
  std::vector<NoteArea> segments;  // in the order of the program header table
};

// findNoteAreas reads |file| up to its notes into |areas|. It returns the problem of a file that
// is no ELF file, or whose header or tables are cut short or run past its end, and None when
// there is none.
BuildNoteProblem findNoteAreas(ByteView file, ElfNoteAreas& areas);

}  // namespace business
