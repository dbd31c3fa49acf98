#include "tools/provision/elf/elf_tables.h"

#include <algorithm>
#include <array>

namespace business {
namespace {

// The ELF identification, the first 16 bytes of every ELF file:
//   offset  width  content
//        0      4  magic 0x7f 'E' 'L' 'F'
//        4      1  class: 1 for 32-bit, 2 for 64-bit
//        5      1  byte order: 1 for little-endian, 2 for big-endian
constexpr std::size_t kIdentificationSize = 16;
constexpr std::array<std::uint8_t, 4> kElfMagic = {0x7f, 'E', 'L', 'F'};
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint8_t kBigEndian = 2;

constexpr std::uint32_t kNoteSectionType = 7;  // SHT_NOTE
constexpr std::uint32_t kNoteSegmentType = 4;  // PT_NOTE
// An e_phnum of PN_XNUM keeps the count of program headers in the null section's sh_info.
constexpr std::uint16_t kProgramCountElsewhere = 0xffff;

// For this reader the classes differ in the width of "word" fields (addresses, offsets and
// sizes), 4 bytes in 32-bit files and 8 in 64-bit ones, in the sizes of the table entries, and
// in where a program header keeps its flags.
struct ElfClass {
  bool wideWords;
  std::size_t sectionHeaderSize;
  std::size_t programHeaderSize;
};
constexpr ElfClass kElf32 = {false, 40, 32};
constexpr ElfClass kElf64 = {true, 64, 56};

// The fields of the ELF header that lead to the notes.
struct ElfHeader {
  std::uint64_t programTableOffset = 0;  // e_phoff
  std::uint64_t sectionTableOffset = 0;  // e_shoff
  std::uint16_t programEntrySize = 0;    // e_phentsize
  std::uint16_t programCount = 0;        // e_phnum
  std::uint16_t sectionEntrySize = 0;    // e_shentsize
  std::uint16_t sectionCount = 0;        // e_shnum
};

// A section header's or a program header's fields that say where its contents lie.
struct TableEntry {
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t alignment = 0;
  std::uint32_t info = 0;  // a section's sh_info
};

template <ByteOrder Order>
bool readWord(BasicByteReader<Order>& reader, const ElfClass& elfClass, std::uint64_t* out) {
  if (elfClass.wideWords) return reader.readU64(out);
  std::uint32_t word = 0;
  if (!reader.readU32(&word)) return false;
  *out = word;
  return true;
}

template <ByteOrder Order>
bool skipWord(BasicByteReader<Order>& reader, const ElfClass& elfClass) {
  return reader.skip(elfClass.wideWords ? 8 : 4);
}

// The ELF header follows the identification: e_type and e_machine (2 bytes each), e_version
// (4), e_entry, e_phoff and e_shoff (words), e_flags (4), then e_ehsize, e_phentsize, e_phnum,
// e_shentsize, e_shnum and e_shstrndx (2 bytes each). It is read to its end so that a file cut
// anywhere inside it is refused as such, even where the cut spares the fields used.
template <ByteOrder Order>
bool readHeader(ByteView file, const ElfClass& elfClass, ElfHeader* header) {
  BasicByteReader<Order> reader(file);
  return reader.skip(kIdentificationSize + 2 + 2 + 4) && skipWord(reader, elfClass) &&
         readWord(reader, elfClass, &header->programTableOffset) &&
         readWord(reader, elfClass, &header->sectionTableOffset) && reader.skip(4 + 2) &&
         reader.readU16(&header->programEntrySize) && reader.readU16(&header->programCount) &&
         reader.readU16(&header->sectionEntrySize) && reader.readU16(&header->sectionCount) &&
         reader.skip(2);
}

// A section header: sh_name and sh_type (4 bytes each), then sh_flags, sh_addr, sh_offset and
// sh_size (words), sh_link and sh_info (4 bytes each), sh_addralign and sh_entsize (words).
static_assert(kElf32.sectionHeaderSize == 16 + 6 * 4 && kElf64.sectionHeaderSize == 16 + 6 * 8);
// A program header: p_type (4), in 64-bit files p_flags (4), then p_offset, p_vaddr, p_paddr,
// p_filesz and p_memsz (words), in 32-bit files p_flags (4) here, then p_align (a word).
static_assert(kElf32.programHeaderSize == 8 * 4 && kElf64.programHeaderSize == 8 + 6 * 8);

// |entry| is at least an entry long wherever these are called, so they do not fail there.
template <ByteOrder Order>
bool readSectionHeader(ByteView entry, const ElfClass& elfClass, TableEntry* section) {
  BasicByteReader<Order> reader(entry);
  return reader.skip(4) && reader.readU32(&section->type) && skipWord(reader, elfClass) &&
         skipWord(reader, elfClass) && readWord(reader, elfClass, &section->offset) &&
         readWord(reader, elfClass, &section->size) && reader.skip(4) &&
         reader.readU32(&section->info) && readWord(reader, elfClass, &section->alignment);
}

template <ByteOrder Order>
bool readProgramHeader(ByteView entry, const ElfClass& elfClass, TableEntry* segment) {
  BasicByteReader<Order> reader(entry);
  return reader.readU32(&segment->type) && (!elfClass.wideWords || reader.skip(4)) &&
         readWord(reader, elfClass, &segment->offset) && skipWord(reader, elfClass) &&
         skipWord(reader, elfClass) && readWord(reader, elfClass, &segment->size) &&
         skipWord(reader, elfClass) && (elfClass.wideWords || reader.skip(4)) &&
         readWord(reader, elfClass, &segment->alignment);
}

// The extent |offset|, |size| of the file, when all of it lies inside; the sizes come from the
// file, so they are compared before they are narrowed to the host's size_t.
bool extentOf(ByteView file, std::uint64_t offset, std::uint64_t size, ByteView* out) {
  if (offset > file.size() || size > file.size() - offset) return false;
  return sliceAt(file, static_cast<std::size_t>(offset), static_cast<std::size_t>(size), out);
}

BuildNoteProblem readIdentification(ByteView file, const ElfClass*& elfClass, ByteOrder& order) {
  ByteView identification;
  if (!sliceAt(file, 0, kIdentificationSize, &identification)) {
    return BuildNoteProblem::NotElf;
  }
  // Single bytes, the same in either order.
  ByteReader reader(identification);
  ByteView magic;
  std::uint8_t classByte = 0;
  std::uint8_t orderByte = 0;
  if (!reader.readBytes(kElfMagic.size(), &magic) || !std::ranges::equal(magic, kElfMagic)) {
    return BuildNoteProblem::NotElf;
  }
  if (!reader.readU8(&classByte) || !reader.readU8(&orderByte) ||
      (classByte != kClass32 && classByte != kClass64) ||
      (orderByte != kLittleEndian && orderByte != kBigEndian)) {
    return BuildNoteProblem::UnknownElfKind;
  }
  elfClass = classByte == kClass32 ? &kElf32 : &kElf64;
  order = orderByte == kBigEndian ? ByteOrder::Big : ByteOrder::Little;
  return BuildNoteProblem::None;
}

// The problems of one table, sections or program headers.
struct TableProblems {
  BuildNoteProblem entrySize;
  BuildNoteProblem tableOutside;
  BuildNoteProblem areaOutside;
};
constexpr TableProblems kSectionProblems = {BuildNoteProblem::SectionEntrySize,
                                            BuildNoteProblem::SectionTableOutside,
                                            BuildNoteProblem::NoteSectionOutside};
constexpr TableProblems kProgramProblems = {BuildNoteProblem::ProgramEntrySize,
                                            BuildNoteProblem::ProgramTableOutside,
                                            BuildNoteProblem::NoteSegmentOutside};

// Reads a table of |count| entries of |entrySize| bytes at |offset|, each with |read|, and adds
// the areas of the entries of |noteType| to |areas|.
template <typename ReadEntry>
BuildNoteProblem readTable(ByteView file, std::uint64_t offset, std::uint64_t count,
                           std::size_t entrySize, std::uint32_t noteType, const ReadEntry& read,
                           const TableProblems& problems, std::vector<NoteArea>& areas) {
  ByteView table;
  if (offset > file.size() || count > (file.size() - offset) / entrySize ||
      !extentOf(file, offset, count * entrySize, &table)) {
    return problems.tableOutside;
  }
  ByteReader entries(table);
  while (!entries.empty()) {
    ByteView entry;
    TableEntry fields;
    if (!entries.readBytes(entrySize, &entry) || !read(entry, &fields)) {
      return problems.tableOutside;
    }
    if (fields.type != noteType) continue;
    NoteArea area{fields.offset, {}, fields.alignment == 8 ? std::size_t{8} : std::size_t{4}};
    if (!extentOf(file, fields.offset, fields.size, &area.bytes)) {
      return problems.areaOutside;
    }
    areas.push_back(area);
  }
  return BuildNoteProblem::None;
}

template <ByteOrder Order>
BuildNoteProblem findAreas(ByteView file, const ElfClass& elfClass, ElfNoteAreas& areas) {
  ElfHeader header;
  if (!readHeader<Order>(file, elfClass, &header)) {
    return BuildNoteProblem::HeaderCutShort;
  }
  const auto readSection = [&elfClass](ByteView entry, TableEntry* fields) {
    return readSectionHeader<Order>(entry, elfClass, fields);
  };
  const auto readSegment = [&elfClass](ByteView entry, TableEntry* fields) {
    return readProgramHeader<Order>(entry, elfClass, fields);
  };
  // The null section, which holds the counts that do not fit in the header.
  TableEntry nullSection;
  if (header.sectionTableOffset != 0) {
    const std::size_t entrySize = header.sectionEntrySize;
    if (entrySize < elfClass.sectionHeaderSize) {
      return BuildNoteProblem::SectionEntrySize;
    }
    ByteView first;
    if (!extentOf(file, header.sectionTableOffset, entrySize, &first) ||
        !readSection(first, &nullSection)) {
      return BuildNoteProblem::SectionTableOutside;
    }
    // A file of 0xff00 sections or more keeps their count in the first entry's size.
    const std::uint64_t count = header.sectionCount != 0 ? header.sectionCount : nullSection.size;
    if (const BuildNoteProblem problem =
            readTable(file, header.sectionTableOffset, count, entrySize, kNoteSectionType,
                      readSection, kSectionProblems, areas.sections);
        problem != BuildNoteProblem::None) {
      return problem;
    }
  }
  std::uint64_t programCount = header.programCount;
  if (programCount == kProgramCountElsewhere) {
    if (header.sectionTableOffset == 0) {
      return BuildNoteProblem::ProgramTableOutside;
    }
    programCount = nullSection.info;
  }
  if (header.programTableOffset == 0 || programCount == 0) return BuildNoteProblem::None;
  if (header.programEntrySize < elfClass.programHeaderSize) {
    return BuildNoteProblem::ProgramEntrySize;
  }
  return readTable(file, header.programTableOffset, programCount, header.programEntrySize,
                   kNoteSegmentType, readSegment, kProgramProblems, areas.segments);
}

}  // namespace

BuildNoteProblem findNoteAreas(ByteView file, ElfNoteAreas& areas) {
  const ElfClass* elfClass = nullptr;
  if (const BuildNoteProblem problem = readIdentification(file, elfClass, areas.order);
      problem != BuildNoteProblem::None) {
    return problem;
  }
  return areas.order == ByteOrder::Big ? findAreas<ByteOrder::Big>(file, *elfClass, areas)
                                       : findAreas<ByteOrder::Little>(file, *elfClass, areas);
}

}  // namespace business
