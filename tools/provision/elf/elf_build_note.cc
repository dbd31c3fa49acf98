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
constexpr std::size_t kClassOffset = 4;
constexpr std::size_t kByteOrderOffset = 5;
constexpr std::uint8_t kClass32 = 1;
constexpr std::uint8_t kClass64 = 2;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::uint8_t kBigEndian = 2;

constexpr std::uint32_t kNoteSectionType = 7;  // SHT_NOTE
constexpr std::size_t kSectionTypeOffset = 4;  // sh_type, 4 bytes in both classes

// Where the fields this reader needs lie in each class; "word" fields are 4 or 8 bytes wide.
struct ElfLayout {
  std::size_t headerSize;
  std::size_t wordSize;
  std::size_t sectionTableOffset;      // e_shoff, a word
  std::size_t sectionEntrySizeOffset;  // e_shentsize, 2 bytes
  std::size_t sectionCountOffset;      // e_shnum, 2 bytes
  std::size_t sectionHeaderSize;
  std::size_t sectionOffsetOffset;     // sh_offset, a word
  std::size_t sectionSizeOffset;       // sh_size, a word
  std::size_t sectionAlignmentOffset;  // sh_addralign, a word
};
constexpr ElfLayout kElf32 = {52, 4, 32, 46, 48, 40, 16, 20, 32};
constexpr ElfLayout kElf64 = {64, 8, 40, 58, 60, 64, 24, 32, 48};
// e_shoff is followed by e_flags (4 bytes), e_ehsize, e_phentsize and e_phnum (2 bytes each),
// then e_shentsize and e_shnum; the header ends with e_shstrndx (2 bytes).
static_assert(kElf32.sectionTableOffset + kElf32.wordSize + 4 + 2 + 2 + 2 ==
              kElf32.sectionEntrySizeOffset);
static_assert(kElf64.sectionTableOffset + kElf64.wordSize + 4 + 2 + 2 + 2 ==
              kElf64.sectionEntrySizeOffset);
static_assert(kElf32.sectionCountOffset + 2 + 2 == kElf32.headerSize);
static_assert(kElf64.sectionCountOffset + 2 + 2 == kElf64.headerSize);
// A section header: sh_name and sh_type (4 bytes each), then sh_flags, sh_addr, sh_offset and
// sh_size (words), sh_link and sh_info (4 bytes each), sh_addralign and sh_entsize (words).
static_assert(kElf32.sectionOffsetOffset == 8 + 2 * kElf32.wordSize &&
              kElf64.sectionOffsetOffset == 8 + 2 * kElf64.wordSize);
static_assert(kElf32.sectionAlignmentOffset == 8 + 4 * kElf32.wordSize + 8 &&
              kElf64.sectionAlignmentOffset == 8 + 4 * kElf64.wordSize + 8);
static_assert(kElf32.sectionHeaderSize == 16 + 6 * kElf32.wordSize &&
              kElf64.sectionHeaderSize == 16 + 6 * kElf64.wordSize);

// One ELF file as this reader sees it once its identification and header are checked.
struct ElfFile {
  ByteView bytes;
  const ElfLayout* layout;
  bool bigEndian;
};

std::uint64_t decodeUnsigned(ByteView bytes, bool bigEndian) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    value = (value << 8) | bytes[bigEndian ? i : bytes.size() - 1 - i];
  }
  return value;
}

bool readUnsigned(const ElfFile& elf, ByteView data, std::size_t offset, std::size_t width,
                  std::uint64_t* out) {
  ByteView bytes;
  if (!sliceAt(data, offset, width, &bytes)) return false;
  *out = decodeUnsigned(bytes, elf.bigEndian);
  return true;
}

bool readU32(const ElfFile& elf, ByteReader& reader, std::uint64_t* out) {
  ByteView bytes;
  if (!reader.readBytes(4, &bytes)) return false;
  *out = decodeUnsigned(bytes, elf.bigEndian);
  return true;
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
// start of the section, as notes are laid out. A last note may end without it, as the section
// ends; what else there is must hold the padding whole.
bool skipPadding(ByteReader& reader, std::size_t sectionSize, std::size_t alignment) {
  const std::size_t consumed = sectionSize - reader.remaining();
  const std::size_t padding = (alignment - consumed % alignment) % alignment;
  return reader.skip(std::min(padding, reader.remaining()));
}

enum class NoteSearch { Found, NotHere, Damaged, Malformed };

// Walks the notes of one note section, aligned to 4 or 8 bytes, until the build note.
NoteSearch findInSection(const ElfFile& elf, ByteView section, std::size_t alignment,
                         BuildNote* note) {
  ByteReader reader(section);
  while (!reader.empty()) {
    std::uint64_t nameSize = 0;
    std::uint64_t descriptionSize = 0;
    std::uint64_t type = 0;
    ByteView name;
    ByteView description;
    if (!readU32(elf, reader, &nameSize) || !readU32(elf, reader, &descriptionSize) ||
        !readU32(elf, reader, &type) || nameSize > reader.remaining() ||
        !reader.readBytes(static_cast<std::size_t>(nameSize), &name) ||
        !skipPadding(reader, section.size(), alignment) || descriptionSize > reader.remaining() ||
        !reader.readBytes(static_cast<std::size_t>(descriptionSize), &description) ||
        !skipPadding(reader, section.size(), alignment)) {
      return NoteSearch::Damaged;
    }
    const std::string_view owner = asText(name);
    if (owner.size() == kBuildNoteOwner.size() + 1 && owner.starts_with(kBuildNoteOwner) &&
        owner.back() == '\0' && type == kBuildNoteType) {
      return parseDescription(asText(description), note) ? NoteSearch::Found
                                                         : NoteSearch::Malformed;
    }
  }
  return NoteSearch::NotHere;
}

bool checkHeader(ByteView file, ElfFile* elf, BuildNoteProblem* problem) {
  ByteView identification;
  if (!sliceAt(file, 0, kIdentificationSize, &identification) ||
      !std::equal(kElfMagic.begin(), kElfMagic.end(), identification.begin())) {
    return fail(problem, BuildNoteProblem::NotElf);
  }
  const std::uint8_t elfClass = identification[kClassOffset];
  const std::uint8_t byteOrder = identification[kByteOrderOffset];
  if ((elfClass != kClass32 && elfClass != kClass64) ||
      (byteOrder != kLittleEndian && byteOrder != kBigEndian)) {
    return fail(problem, BuildNoteProblem::UnknownElfKind);
  }
  elf->bytes = file;
  elf->layout = elfClass == kClass32 ? &kElf32 : &kElf64;
  elf->bigEndian = byteOrder == kBigEndian;
  if (file.size() < elf->layout->headerSize) return fail(problem, BuildNoteProblem::HeaderCutShort);
  return true;
}

}  // namespace

bool readBuildNote(ByteView file, BuildNote* note, BuildNoteProblem* problem) {
  *problem = BuildNoteProblem::None;
  ElfFile elf{};
  if (!checkHeader(file, &elf, problem)) return false;
  const ElfLayout& layout = *elf.layout;
  std::uint64_t tableOffset = 0;
  std::uint64_t entrySize = 0;
  std::uint64_t count = 0;
  if (!readUnsigned(elf, file, layout.sectionTableOffset, layout.wordSize, &tableOffset) ||
      !readUnsigned(elf, file, layout.sectionEntrySizeOffset, 2, &entrySize) ||
      !readUnsigned(elf, file, layout.sectionCountOffset, 2, &count)) {
    return fail(problem, BuildNoteProblem::HeaderCutShort);
  }
  if (tableOffset == 0) return fail(problem, BuildNoteProblem::NoBuildNote);  // no sections
  if (entrySize < layout.sectionHeaderSize) {
    return fail(problem, BuildNoteProblem::SectionEntrySize);
  }
  ByteView first;
  if (!extentOf(file, tableOffset, entrySize, &first)) {
    return fail(problem, BuildNoteProblem::SectionTableOutside);
  }
  // A file of 0xff00 sections or more keeps their count in the first entry's size.
  if (count == 0 && !readUnsigned(elf, first, layout.sectionSizeOffset, layout.wordSize, &count)) {
    return fail(problem, BuildNoteProblem::SectionEntrySize);
  }
  if (count > (file.size() - tableOffset) / entrySize) {
    return fail(problem, BuildNoteProblem::SectionTableOutside);
  }
  // From here on every entry lies inside the file and holds a whole section header.
  for (std::uint64_t i = 0; i < count; ++i) {
    ByteView entry;
    std::uint64_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t alignment = 0;
    if (!extentOf(file, tableOffset + i * entrySize, entrySize, &entry) ||
        !readUnsigned(elf, entry, kSectionTypeOffset, 4, &type)) {
      return fail(problem, BuildNoteProblem::SectionTableOutside);
    }
    if (type != kNoteSectionType) continue;
    ByteView section;
    if (!readUnsigned(elf, entry, layout.sectionOffsetOffset, layout.wordSize, &offset) ||
        !readUnsigned(elf, entry, layout.sectionSizeOffset, layout.wordSize, &size) ||
        !readUnsigned(elf, entry, layout.sectionAlignmentOffset, layout.wordSize, &alignment) ||
        !extentOf(file, offset, size, &section)) {
      return fail(problem, BuildNoteProblem::NoteSectionOutside);
    }
    switch (findInSection(elf, section, alignment == 8 ? 8 : 4, note)) {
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

}  // namespace business
