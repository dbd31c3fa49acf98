#pragma once

// Small ELF files for the build note reader's tests and seeds, written here field by field from
// the ELF format, independently of the reader: a header, the contents of the given sections,
// and a section table (a null section first) at the end of the file; then, when asked, a
// program header table of note segments over the note sections, as a linker lays out a
// program's notes. Section names are left out (no string table); the reader finds notes by
// section and segment type.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

namespace business::testing {

struct ElfShape {
  bool is64 = true;
  bool bigEndian = false;
};

inline constexpr std::uint32_t kElfNoteSection = 7;     // SHT_NOTE
inline constexpr std::uint32_t kElfProgramSection = 1;  // SHT_PROGBITS
inline constexpr std::uint32_t kElfNoteSegment = 4;     // PT_NOTE

struct ElfSection {
  std::uint32_t type = kElfNoteSection;
  Bytes contents;
  std::uint64_t alignment = 4;
};

// Where an ElfImage's fields lie, for tests that damage one of them.
struct ElfImage {
  ElfShape shape;
  Bytes bytes;
  std::size_t sectionTableOffsetField = 0;  // e_shoff, a word
  std::size_t sectionEntrySizeField = 0;    // e_shentsize, 2 bytes
  std::size_t sectionCountField = 0;        // e_shnum, 2 bytes
  std::vector<std::size_t> sectionHeaders;  // each section's header, the null one first
  std::vector<std::size_t> contents;        // where each given section's contents start
  std::vector<ElfSection> sections;         // as given
  std::size_t programTableOffsetField = 0;  // e_phoff, a word
  std::size_t programEntrySizeField = 0;    // e_phentsize, 2 bytes
  std::size_t programCountField = 0;        // e_phnum, 2 bytes
  std::vector<std::size_t> programHeaders;  // each segment's header, once withNoteSegments

  std::size_t wordSize() const { return shape.is64 ? 8 : 4; }
  std::size_t sectionOffsetField(std::size_t section) const;     // sh_offset of a section header
  std::size_t sectionSizeField(std::size_t section) const;       // sh_size
  std::size_t sectionAlignmentField(std::size_t section) const;  // sh_addralign
  std::size_t segmentOffsetField(std::size_t segment) const;     // p_offset of a program header
  std::size_t segmentSizeField(std::size_t segment) const;       // p_filesz
};

// elfNote lays out one note: name size, description size and type in the shape's byte order,
// then |owner| and a NUL, and |description|, each padded to |alignment| from the note's start.
Bytes elfNote(ElfShape shape, std::string_view owner, std::uint32_t type,
              std::string_view description, std::size_t alignment = 4);

// buildNote is the build note a program of this project carries: owner "business", its type and
// "container-key-id=<keyId>;version=<version>".
Bytes buildNote(ElfShape shape, std::string_view keyId, std::string_view version);

ElfImage elfImage(ElfShape shape, const std::vector<ElfSection>& sections);

// sampleProgram is laid out as the linkers lay out a program: code (section 1), a GNU property
// note aligned to 8 on 64-bit programs (section 2), then a section (3) in which |note| follows
// a GNU ABI tag note of 32 bytes.
ElfImage sampleProgram(ElfShape shape, const Bytes& note);

// withNoteSegments appends a program header table that holds one note segment for each note
// section of |image| (a section given as the first, 1), over the same bytes and with the same
// alignment, in the order of the sections.
ElfImage withNoteSegments(ElfImage image);

// withoutSections is |image| as a program stripped of its section headers: the header no longer
// points at a section table, and names no section size or count; the bytes stay.
ElfImage withoutSections(ElfImage image);

// putUnsigned writes |value| over |width| bytes at |offset| of |bytes| in the shape's byte order.
void putUnsigned(ElfShape shape, Bytes& bytes, std::size_t offset, std::size_t width,
                 std::uint64_t value);

}  // namespace business::testing
