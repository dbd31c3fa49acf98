// elf/: the build note read from the bytes of a program file.

#include "tools/provision/elf/elf_build_note.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "common/build_note.h"
#include "common/byte_reader.h"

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

// For this reader the classes differ only in the width of "word" fields (addresses, offsets and
// sizes): 4 bytes in 32-bit files, 8 in 64-bit ones.
struct ElfClass {
  bool wideWords;
  std::size_t sectionHeaderSize;
};
constexpr ElfClass kElf32 = {false, 40};
constexpr ElfClass kElf64 = {true, 64};

// What the identification says about the rest of the file.
struct ElfKind {
  const ElfClass* elfClass;
  ByteOrder order;
};

// The fields of the ELF header that lead to the notes.
struct ElfHeader {
  std::uint64_t sectionTableOffset = 0;  // e_shoff
  std::uint16_t sectionEntrySize = 0;    // e_shentsize
  std::uint16_t sectionCount = 0;        // e_shnum
};

struct SectionHeader {
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t alignment = 0;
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
         skipWord(reader, elfClass) && readWord(reader, elfClass, &header->sectionTableOffset) &&
         reader.skip(4 + 2 + 2 + 2) && reader.readU16(&header->sectionEntrySize) &&
         reader.readU16(&header->sectionCount) && reader.skip(2);
}

// A section header: sh_name and sh_type (4 bytes each), then sh_flags, sh_addr, sh_offset and
// sh_size (words), sh_link and sh_info (4 bytes each), sh_addralign and sh_entsize (words).
static_assert(kElf32.sectionHeaderSize == 16 + 6 * 4 && kElf64.sectionHeaderSize == 16 + 6 * 8);

// |entry| is at least a section header long wherever this is called, so it does not fail there.
template <ByteOrder Order>
bool readSectionHeader(ByteView entry, const ElfClass& elfClass, SectionHeader* section) {
  BasicByteReader<Order> reader(entry);
  return reader.skip(4) && reader.readU32(&section->type) && skipWord(reader, elfClass) &&
         skipWord(reader, elfClass) && readWord(reader, elfClass, &section->offset) &&
         readWord(reader, elfClass, &section->size) && reader.skip(4 + 4) &&
         readWord(reader, elfClass, &section->alignment);
}

// The extent |offset|, |size| of the file, when all of it lies inside; the sizes come from the
// file, so they are compared before they are narrowed to the host's size_t.
bool extentOf(ByteView file, std::uint64_t offset, std::uint64_t size, ByteView* out) {
  if (offset > file.size() || size > file.size() - offset) return false;
  return sliceAt(file, static_cast<std::size_t>(offset), static_cast<std::size_t>(size), out);
}

bool fail(BuildNoteProblem* problem, BuildNoteProblem what) {
  *problem = what;
  return false;
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isVersionCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '+' || c == '-';
}

// "container-key-id=<16 lowercase hex digits>;version=<version>", nothing more.
bool parseDescription(std::string_view text, BuildNote* note) {
  if (!text.starts_with(kBuildNoteKeyIdField)) return false;
  text.remove_prefix(kBuildNoteKeyIdField.size());
  if (text.size() < kBuildNoteKeyIdSize) return false;
  const std::string_view id = text.substr(0, kBuildNoteKeyIdSize);
  text.remove_prefix(kBuildNoteKeyIdSize);
  if (!std::ranges::all_of(id, isLowerHex) || !text.starts_with(kBuildNoteVersionField)) {
    return false;
  }
  text.remove_prefix(kBuildNoteVersionField.size());
  if (text.empty() || text.size() > kMaxBuildNoteVersionSize ||
      !std::ranges::all_of(text, isVersionCharacter)) {
    return false;
  }
  note->containerKeyId = std::string(id);
  note->version = std::string(text);
  return true;
}

// Skips the padding that aligns what follows a name or a description to |alignment| from the
// start of the section, as notes are laid out. A last note may end without it, where the
// section ends; fewer bytes left than the padding are skipped as part of it, since they could
// not hold another note's header.
template <ByteOrder Order>
void skipPadding(BasicByteReader<Order>& reader, std::size_t sectionSize, std::size_t alignment) {
  const std::size_t consumed = sectionSize - reader.remaining();
  const std::size_t padding = (alignment - consumed % alignment) % alignment;
  reader.skip(std::min(padding, reader.remaining()));
}

enum class NoteSearch { Found, NotHere, Damaged, Malformed };

// Walks the notes of one note section, aligned to 4 or 8 bytes, until the build note. Note
// headers have 4-byte fields in both classes.
template <ByteOrder Order>
NoteSearch findInSection(ByteView section, std::size_t alignment, BuildNote* note) {
  BasicByteReader<Order> reader(section);
  while (!reader.empty()) {
    std::uint32_t nameSize = 0;
    std::uint32_t descriptionSize = 0;
    std::uint32_t type = 0;
    ByteView name;
    ByteView description;
    if (!reader.readU32(&nameSize) || !reader.readU32(&descriptionSize) || !reader.readU32(&type) ||
        !reader.readBytes(nameSize, &name)) {
      return NoteSearch::Damaged;
    }
    skipPadding(reader, section.size(), alignment);
    if (!reader.readBytes(descriptionSize, &description)) return NoteSearch::Damaged;
    skipPadding(reader, section.size(), alignment);
    const std::string_view owner = asText(name);
    if (owner.size() == kBuildNoteOwner.size() + 1 && owner.starts_with(kBuildNoteOwner) &&
        owner.back() == '\0' && type == kBuildNoteType) {
      return parseDescription(asText(description), note) ? NoteSearch::Found
                                                         : NoteSearch::Malformed;
    }
  }
  return NoteSearch::NotHere;
}

bool readIdentification(ByteView file, ElfKind* kind, BuildNoteProblem* problem) {
  ByteView identification;
  if (!sliceAt(file, 0, kIdentificationSize, &identification)) {
    return fail(problem, BuildNoteProblem::NotElf);
  }
  // Single bytes, the same in either order.
  ByteReader reader(identification);
  ByteView magic;
  std::uint8_t elfClass = 0;
  std::uint8_t byteOrder = 0;
  if (!reader.readBytes(kElfMagic.size(), &magic) || !std::ranges::equal(magic, kElfMagic)) {
    return fail(problem, BuildNoteProblem::NotElf);
  }
  if (!reader.readU8(&elfClass) || !reader.readU8(&byteOrder) ||
      (elfClass != kClass32 && elfClass != kClass64) ||
      (byteOrder != kLittleEndian && byteOrder != kBigEndian)) {
    return fail(problem, BuildNoteProblem::UnknownElfKind);
  }
  kind->elfClass = elfClass == kClass32 ? &kElf32 : &kElf64;
  kind->order = byteOrder == kBigEndian ? ByteOrder::Big : ByteOrder::Little;
  return true;
}

// Everything after the identification, read in the file's byte order.
template <ByteOrder Order>
bool findBuildNote(ByteView file, const ElfClass& elfClass, BuildNote* note,
                   BuildNoteProblem* problem) {
  ElfHeader header;
  if (!readHeader<Order>(file, elfClass, &header)) {
    return fail(problem, BuildNoteProblem::HeaderCutShort);
  }
  const std::uint64_t tableOffset = header.sectionTableOffset;
  const std::size_t entrySize = header.sectionEntrySize;
  if (tableOffset == 0) return fail(problem, BuildNoteProblem::NoBuildNote);  // no sections
  if (entrySize < elfClass.sectionHeaderSize) {
    return fail(problem, BuildNoteProblem::SectionEntrySize);
  }
  ByteView first;
  if (!extentOf(file, tableOffset, entrySize, &first)) {
    return fail(problem, BuildNoteProblem::SectionTableOutside);
  }
  // A file of 0xff00 sections or more keeps their count in the first entry's size.
  std::uint64_t count = header.sectionCount;
  if (count == 0) {
    SectionHeader nullSection;
    if (!readSectionHeader<Order>(first, elfClass, &nullSection)) {
      return fail(problem, BuildNoteProblem::SectionEntrySize);
    }
    count = nullSection.size;
  }
  ByteView table;
  if (count > (file.size() - tableOffset) / entrySize ||
      !extentOf(file, tableOffset, count * entrySize, &table)) {
    return fail(problem, BuildNoteProblem::SectionTableOutside);
  }
  BasicByteReader<Order> entries(table);
  while (!entries.empty()) {
    ByteView entry;
    SectionHeader section;
    if (!entries.readBytes(entrySize, &entry) ||
        !readSectionHeader<Order>(entry, elfClass, &section)) {
      return fail(problem, BuildNoteProblem::SectionTableOutside);
    }
    if (section.type != kNoteSectionType) continue;
    ByteView contents;
    if (!extentOf(file, section.offset, section.size, &contents)) {
      return fail(problem, BuildNoteProblem::NoteSectionOutside);
    }
    switch (findInSection<Order>(contents, section.alignment == 8 ? 8 : 4, note)) {
      case NoteSearch::Found:
        return true;
      case NoteSearch::Damaged:
        return fail(problem, BuildNoteProblem::NoteOutsideSection);
      case NoteSearch::Malformed:
        return fail(problem, BuildNoteProblem::MalformedBuildNote);
      case NoteSearch::NotHere:
        break;
    }
  }
  return fail(problem, BuildNoteProblem::NoBuildNote);
}

}  // namespace

bool readBuildNote(ByteView file, BuildNote* note, BuildNoteProblem* problem) {
  *problem = BuildNoteProblem::None;
  ElfKind kind{};
  if (!readIdentification(file, &kind, problem)) return false;
  return kind.order == ByteOrder::Big
             ? findBuildNote<ByteOrder::Big>(file, *kind.elfClass, note, problem)
             : findBuildNote<ByteOrder::Little>(file, *kind.elfClass, note, problem);
}

}  // namespace business
