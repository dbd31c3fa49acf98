#include "tests/support/elf_fixtures.h"

namespace business::testing {
namespace {

void appendUnsigned(ElfShape shape, Bytes& bytes, std::size_t width, std::uint64_t value) {
  bytes.resize(bytes.size() + width);
  putUnsigned(shape, bytes, bytes.size() - width, width, value);
}

// Pads relative to the start of the buffer, which is the note's start in elfNote and the file's
// start in elfImage. The alignment must not be zero.
void padTo(Bytes& bytes, std::size_t alignment) {
  while (bytes.size() % alignment != 0) bytes.push_back(0);
}

}  // namespace

void putUnsigned(ElfShape shape, Bytes& bytes, std::size_t offset, std::size_t width,
                 std::uint64_t value) {
  // Goes from the least significant byte up. 0x4255 over 4 bytes becomes 55 42 00 00 in
  // little-endian order and 00 00 42 55 in big-endian order. Bits beyond the width are dropped,
  // the width may be at most 8, and a position outside the buffer throws.
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t at = shape.bigEndian ? offset + width - 1 - i : offset + i;
    bytes.at(at) = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Index 0 is the null section, so the first given section is 1 here but 0 in contents. The field
// lies 24 bytes into a 64-bit header and 16 into a 32-bit one.
std::size_t ElfImage::sectionOffsetField(std::size_t section) const {
  return sectionHeaders.at(section) + 8 + 2 * wordSize();  // after name, type, flags, address
}

std::size_t ElfImage::sectionSizeField(std::size_t section) const {
  return sectionOffsetField(section) + wordSize();
}

std::size_t ElfImage::sectionAlignmentField(std::size_t section) const {
  return sectionSizeField(section) + wordSize() + 8;  // after size, link, info
}

std::size_t ElfImage::segmentOffsetField(std::size_t segment) const {
  return programHeaders.at(segment) + (shape.is64 ? 8 : 4);  // after type (and flags)
}

std::size_t ElfImage::segmentSizeField(std::size_t segment) const {
  return segmentOffsetField(segment) + 3 * wordSize();  // after offset, addresses
}

Bytes elfNote(ElfShape shape, std::string_view owner, std::uint32_t type,
              std::string_view description, std::size_t alignment) {
  Bytes note;
  // The stored name size counts the NUL but no padding, so "business" gives 9 although the name
  // takes 12 bytes at alignment 4.
  appendUnsigned(shape, note, 4, owner.size() + 1);
  appendUnsigned(shape, note, 4, description.size());
  appendUnsigned(shape, note, 4, type);
  note.insert(note.end(), owner.begin(), owner.end());
  note.push_back(0);
  padTo(note, alignment);
  note.insert(note.end(), description.begin(), description.end());
  padTo(note, alignment);
  return note;
}

Bytes buildNote(ElfShape shape, std::string_view keyId, std::string_view version) {
  return elfNote(shape, "business", 0x4255,
                 "container-key-id=" + std::string(keyId) + ";version=" + std::string(version));
}

ElfImage elfImage(ElfShape shape, const std::vector<ElfSection>& sections) {
  ElfImage image;
  image.shape = shape;
  image.sections = sections;
  const std::size_t word = image.wordSize();
  Bytes& out = image.bytes;
  // The identification: magic, class, byte order, version 1, then zeros.
  out = {0x7f,
         'E',
         'L',
         'F',
         static_cast<std::uint8_t>(shape.is64 ? 2 : 1),
         static_cast<std::uint8_t>(shape.bigEndian ? 2 : 1),
         1};
  out.resize(16, 0);
  appendUnsigned(shape, out, 2, 3);     // e_type: a shared object, as a PIE is
  appendUnsigned(shape, out, 2, 62);    // e_machine: whichever; the reader does not look
  appendUnsigned(shape, out, 4, 1);     // e_version
  appendUnsigned(shape, out, word, 0);  // e_entry
  image.programTableOffsetField = out.size();
  appendUnsigned(shape, out, word, 0);  // e_phoff: no program headers
  image.sectionTableOffsetField = out.size();
  appendUnsigned(shape, out, word, 0);  // e_shoff, set below
  appendUnsigned(shape, out, 4, 0);     // e_flags
  const std::size_t headerSize = shape.is64 ? 64 : 52;
  const std::size_t sectionHeaderSize = shape.is64 ? 64 : 40;
  appendUnsigned(shape, out, 2, headerSize);
  image.programEntrySizeField = out.size();
  appendUnsigned(shape, out, 2, 0);  // e_phentsize
  image.programCountField = out.size();
  appendUnsigned(shape, out, 2, 0);  // e_phnum
  image.sectionEntrySizeField = out.size();
  appendUnsigned(shape, out, 2, sectionHeaderSize);
  image.sectionCountField = out.size();
  appendUnsigned(shape, out, 2, sections.size() + 1);
  appendUnsigned(shape, out, 2, 0);  // e_shstrndx: no names

  for (const ElfSection& section : sections) {
    padTo(out, static_cast<std::size_t>(section.alignment));
    image.contents.push_back(out.size());
    out.insert(out.end(), section.contents.begin(), section.contents.end());
  }
  padTo(out, 8);
  putUnsigned(shape, out, image.sectionTableOffsetField, word, out.size());
  image.sectionHeaders.push_back(out.size());
  out.resize(out.size() + sectionHeaderSize, 0);  // the null section
  for (std::size_t i = 0; i < sections.size(); ++i) {
    image.sectionHeaders.push_back(out.size());
    appendUnsigned(shape, out, 4, 0);  // sh_name
    appendUnsigned(shape, out, 4, sections[i].type);
    appendUnsigned(shape, out, word, 2);  // sh_flags: allocated
    appendUnsigned(shape, out, word, 0);  // sh_addr
    appendUnsigned(shape, out, word, image.contents[i]);
    appendUnsigned(shape, out, word, sections[i].contents.size());
    appendUnsigned(shape, out, 4, 0);  // sh_link
    appendUnsigned(shape, out, 4, 0);  // sh_info
    appendUnsigned(shape, out, word, sections[i].alignment);
    appendUnsigned(shape, out, word, 0);  // sh_entsize
  }
  return image;
}

ElfImage withNoteSegments(ElfImage image) {
  const ElfShape shape = image.shape;
  const std::size_t word = image.wordSize();
  Bytes& out = image.bytes;
  padTo(out, 8);
  putUnsigned(shape, out, image.programTableOffsetField, word, out.size());
  putUnsigned(shape, out, image.programEntrySizeField, 2, shape.is64 ? 56 : 32);
  std::size_t count = 0;
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const ElfSection& section = image.sections[i];
    if (section.type != kElfNoteSection) continue;
    ++count;
    image.programHeaders.push_back(out.size());
    appendUnsigned(shape, out, 4, kElfNoteSegment);
    if (shape.is64) appendUnsigned(shape, out, 4, 4);  // p_flags: readable
    appendUnsigned(shape, out, word, image.contents[i]);
    appendUnsigned(shape, out, word, 0);  // p_vaddr
    appendUnsigned(shape, out, word, 0);  // p_paddr
    appendUnsigned(shape, out, word, section.contents.size());
    appendUnsigned(shape, out, word, section.contents.size());  // p_memsz
    if (!shape.is64) appendUnsigned(shape, out, 4, 4);          // p_flags
    appendUnsigned(shape, out, word, section.alignment);
  }
  putUnsigned(shape, out, image.programCountField, 2, count);
  return image;
}

ElfImage withoutSections(ElfImage image) {
  putUnsigned(image.shape, image.bytes, image.sectionTableOffsetField, image.wordSize(), 0);
  putUnsigned(image.shape, image.bytes, image.sectionEntrySizeField, 2, 0);
  putUnsigned(image.shape, image.bytes, image.sectionCountField, 2, 0);
  return image;
}

ElfImage sampleProgram(ElfShape shape, const Bytes& note) {
  const std::size_t propertyAlignment = shape.is64 ? 8 : 4;
  // 12 bytes of sizes and type, 4 of "GNU" with its NUL and 16 of description make 32, so the
  // given note follows without a gap.
  Bytes notes = elfNote(shape, "GNU", 1, std::string(16, '\0'));
  notes.insert(notes.end(), note.begin(), note.end());
  return elfImage(shape, {{kElfProgramSection, Bytes(40, 0xc3), 16},
                          {kElfNoteSection,
                           elfNote(shape, "GNU", 5, std::string(12, '\x01'), propertyAlignment),
                           propertyAlignment},
                          {kElfNoteSection, notes, 4}});
}

}  // namespace business::testing
