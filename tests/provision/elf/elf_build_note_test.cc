// The build note reader on ELF files of every class and byte order, other layouts, and damaged
// files refused with their place.

#include "tools/provision/elf/elf_build_note.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "tests/support/elf_fixtures.h"

namespace business {
namespace {

using testing::buildNote;
using testing::elfImage;
using testing::ElfImage;
using testing::elfNote;
using testing::ElfSection;
using testing::ElfShape;
using testing::putUnsigned;

constexpr char kKeyId[] = "0123456789abcdef";

constexpr ElfShape kShapes[] = {
    {.is64 = true, .bigEndian = false},
    {.is64 = false, .bigEndian = false},
    {.is64 = true, .bigEndian = true},
    {.is64 = false, .bigEndian = true},
};

std::string shapeName(ElfShape shape) {
  return std::string(shape.is64 ? "ELF64" : "ELF32") + (shape.bigEndian ? " big" : " little");
}

ElfImage program(ElfShape shape) {
  return testing::sampleProgram(shape, buildNote(shape, kKeyId, "0.1.0"));
}

BuildNoteProblem problemOf(ByteView file) {
  BuildNote note;
  const BuildNoteProblem problem = readBuildNote(file, note);
  EXPECT_NE(problem, BuildNoteProblem::None);
  return problem;
}

TEST(ElfBuildNoteTest, ReadsTheNoteOfEveryClassAndByteOrder) {
  for (const ElfShape shape : kShapes) {
    SCOPED_TRACE(shapeName(shape));
    BuildNote note;
    BuildNoteProblem problem = readBuildNote(program(shape).bytes, note);
    ASSERT_EQ(problem, BuildNoteProblem::None) << static_cast<int>(problem);
    EXPECT_EQ(note.containerKeyId, kKeyId);
    EXPECT_EQ(note.version, "0.1.0");

    // A file of 0xff00 sections or more gives the count in the null section's size.
    ElfImage extended = program(shape);
    putUnsigned(shape, extended.bytes, extended.sectionCountField, 2, 0);
    putUnsigned(shape, extended.bytes, extended.sectionSizeField(0), extended.wordSize(), 4);
    problem = readBuildNote(extended.bytes, note);
    ASSERT_EQ(problem, BuildNoteProblem::None) << static_cast<int>(problem);
  }
}

// Each row damages a valid program of every shape in one place.
TEST(ElfBuildNoteTest, DamagedFilesAreRefusedWithTheirPlace) {
  using Damage = std::function<void(ElfImage&)>;
  const auto put = [](ElfImage& image, std::size_t offset, std::size_t width, std::uint64_t value) {
    putUnsigned(image.shape, image.bytes, offset, width, value);
  };
  // A bit above the low 32 of a 64-bit word, which a read of 4 bytes or of the wrong half
  // would miss; in a 32-bit word, its top bit.
  const auto highBit = [](const ElfImage& image) {
    return image.shape.is64 ? std::uint64_t{1} << 32 : std::uint64_t{1} << 31;
  };
  // The build note's own fields, in the last section after the 24 bytes of the ABI tag note.
  const auto buildNoteField = [](const ElfImage& image, std::size_t field) {
    return image.contents.at(2) + 32 + 4 * field;
  };
  const struct {
    const char* name;
    Damage damage;
    BuildNoteProblem problem;
  } kDamages[] = {
      {"cut inside the identification", [](ElfImage& i) { i.bytes.resize(10); },
       BuildNoteProblem::NotElf},
      {"no magic", [](ElfImage& i) { i.bytes[1] = 'e'; }, BuildNoteProblem::NotElf},
      {"class 3", [](ElfImage& i) { i.bytes[4] = 3; }, BuildNoteProblem::UnknownElfKind},
      {"byte order 0", [](ElfImage& i) { i.bytes[5] = 0; }, BuildNoteProblem::UnknownElfKind},
      {"cut inside the header", [](ElfImage& i) { i.bytes.resize(i.shape.is64 ? 63 : 51); },
       BuildNoteProblem::HeaderCutShort},
      {"section entries of 16 bytes", [&](ElfImage& i) { put(i, i.sectionEntrySizeField, 2, 16); },
       BuildNoteProblem::SectionEntrySize},
      {"section table past the end",
       [&](ElfImage& i) { put(i, i.sectionTableOffsetField, i.wordSize(), i.bytes.size()); },
       BuildNoteProblem::SectionTableOutside},
      {"section table at the largest offset",
       [&](ElfImage& i) {
         put(i, i.sectionTableOffsetField, i.wordSize(), i.shape.is64 ? ~0ull : 0xffffffffu);
       },
       BuildNoteProblem::SectionTableOutside},
      {"section table offset with a high bit set",
       [&](ElfImage& i) {
         put(i, i.sectionTableOffsetField, i.wordSize(), i.sectionHeaders.at(0) + highBit(i));
       },
       BuildNoteProblem::SectionTableOutside},
      {"section count in the null section with a high bit set",
       [&](ElfImage& i) {
         put(i, i.sectionCountField, 2, 0);
         put(i, i.sectionSizeField(0), i.wordSize(), 4 + highBit(i));
       },
       BuildNoteProblem::SectionTableOutside},
      {"file cut inside the section table", [](ElfImage& i) { i.bytes.pop_back(); },
       BuildNoteProblem::SectionTableOutside},
      {"more sections than the table holds",
       [&](ElfImage& i) { put(i, i.sectionCountField, 2, 0xfeff); },
       BuildNoteProblem::SectionTableOutside},
      {"note section past the end",
       [&](ElfImage& i) { put(i, i.sectionSizeField(3), i.wordSize(), i.bytes.size()); },
       BuildNoteProblem::NoteSectionOutside},
      {"note section larger than 4 GiB, which a 32-bit host's size_t does not hold",
       [&](ElfImage& i) {
         put(i, i.sectionSizeField(3), i.wordSize(), i.shape.is64 ? (1ull << 32) + 8 : ~0u);
       },
       BuildNoteProblem::NoteSectionOutside},
      {"note section offset and size that wrap around",
       [&](ElfImage& i) {
         put(i, i.sectionOffsetField(3), i.wordSize(), i.shape.is64 ? ~0ull : 0xffffffffu);
         put(i, i.sectionSizeField(3), i.wordSize(), 2);
       },
       BuildNoteProblem::NoteSectionOutside},
      {"note section offset with a high bit set",
       [&](ElfImage& i) {
         put(i, i.sectionOffsetField(3), i.wordSize(), i.contents.at(2) + highBit(i));
       },
       BuildNoteProblem::NoteSectionOutside},
      {"name size past the section", [&](ElfImage& i) { put(i, buildNoteField(i, 0), 4, 4096); },
       BuildNoteProblem::NoteOutsideSection},
      {"description size past the section",
       [&](ElfImage& i) { put(i, buildNoteField(i, 1), 4, 0xfffffffc); },
       BuildNoteProblem::NoteOutsideSection},
      {"section cut inside a note header",
       [&](ElfImage& i) { put(i, i.sectionSizeField(3), i.wordSize(), 32 + 8); },
       BuildNoteProblem::NoteOutsideSection},
      {"no note section",
       [&](ElfImage& i) {
         put(i, i.sectionHeaders[2] + 4, 4, testing::kElfProgramSection);
         put(i, i.sectionHeaders[3] + 4, 4, testing::kElfProgramSection);
       },
       BuildNoteProblem::NoBuildNote},
      {"no section table", [&](ElfImage& i) { put(i, i.sectionTableOffsetField, i.wordSize(), 0); },
       BuildNoteProblem::NoBuildNote},
      {"no section table and no entry size, as in a file without sections",
       [&](ElfImage& i) {
         put(i, i.sectionTableOffsetField, i.wordSize(), 0);
         put(i, i.sectionEntrySizeField, 2, 0);
       },
       BuildNoteProblem::NoBuildNote},
      {"no sections counted, in the header or the null section",
       [&](ElfImage& i) { put(i, i.sectionCountField, 2, 0); }, BuildNoteProblem::NoBuildNote},
      {"the note of another owner", [&](ElfImage& i) { i.bytes[buildNoteField(i, 3)] = 'B'; },
       BuildNoteProblem::NoBuildNote},
      {"another type", [&](ElfImage& i) { put(i, buildNoteField(i, 2), 4, 1); },
       BuildNoteProblem::NoBuildNote},
  };
  for (const ElfShape shape : kShapes) {
    for (const auto& d : kDamages) {
      SCOPED_TRACE(shapeName(shape) + ": " + d.name);
      ElfImage image = program(shape);
      d.damage(image);
      EXPECT_EQ(problemOf(image.bytes), d.problem);
    }
  }
  EXPECT_EQ(problemOf(asBytes("#!/bin/sh\necho hello\n")), BuildNoteProblem::NotElf);
  EXPECT_EQ(problemOf({}), BuildNoteProblem::NotElf);
}

// Each row changes where a valid program of every shape keeps its parts, in a way that leaves its
// build note readable.
TEST(ElfBuildNoteTest, ReadsTheNoteFromOtherLayouts) {
  // The ABI tag note, then the build note, whose description of 45 bytes has 3 of padding.
  const auto noteSectionSize = [](const ElfImage& i) {
    return 32 + buildNote(i.shape, kKeyId, "0.1").size();
  };
  const struct {
    const char* name;
    std::function<void(ElfImage&)> change;
  } kLayouts[] = {
      {"section entries three headers long, the second at the note section's header",
       [](ElfImage& i) {
         const std::size_t header = i.sectionHeaders.at(1) - i.sectionHeaders.at(0);
         putUnsigned(i.shape, i.bytes, i.sectionEntrySizeField, 2, 3 * header);
         putUnsigned(i.shape, i.bytes, i.sectionCountField, 2, 2);
         i.bytes.resize(i.bytes.size() + 2 * header, 0);  // the second entry's end
       }},
      {"a section of another type outside the file",
       [](ElfImage& i) {
         putUnsigned(i.shape, i.bytes, i.sectionOffsetField(1), i.wordSize(), i.bytes.size());
         putUnsigned(i.shape, i.bytes, i.sectionSizeField(1), i.wordSize(), 0xffffff00);
       }},
      {"the section ending where the build note's description does",
       [&](ElfImage& i) {
         putUnsigned(i.shape, i.bytes, i.sectionSizeField(3), i.wordSize(), noteSectionSize(i) - 3);
       }},
      {"the section ending inside the build note's padding",
       [&](ElfImage& i) {
         putUnsigned(i.shape, i.bytes, i.sectionSizeField(3), i.wordSize(), noteSectionSize(i) - 2);
       }},
      {"a section of another note ending inside that note's padding",
       [](ElfImage& i) {
         // The property note's description ends 28 bytes in; spaced by 8, 4 bytes of padding
         // follow, of which the section now holds 2.
         putUnsigned(i.shape, i.bytes, i.sectionAlignmentField(2), i.wordSize(), 8);
         putUnsigned(i.shape, i.bytes, i.sectionSizeField(2), i.wordSize(), 30);
       }},
  };
  for (const ElfShape shape : kShapes) {
    for (const auto& l : kLayouts) {
      SCOPED_TRACE(shapeName(shape) + ": " + l.name);
      ElfImage image = testing::sampleProgram(shape, buildNote(shape, kKeyId, "0.1"));
      l.change(image);
      BuildNote note;
      const BuildNoteProblem problem = readBuildNote(image.bytes, note);
      ASSERT_EQ(problem, BuildNoteProblem::None) << static_cast<int>(problem);
      EXPECT_EQ(note.containerKeyId, kKeyId);
      EXPECT_EQ(note.version, "0.1");
    }
  }
}

// Notes are spaced by 8 only in a section aligned to exactly 8; in any other they are spaced by
// 4, which misreads the 8-aligned property note of a 64-bit program.
TEST(ElfBuildNoteTest, OnlyASectionAlignedTo8SpacesItsNotesBy8) {
  for (const ElfShape shape : kShapes) {
    if (!shape.is64) continue;
    for (const std::uint64_t alignment : {0u, 1u, 4u, 16u}) {
      SCOPED_TRACE(shapeName(shape) + ", alignment " + std::to_string(alignment));
      ElfImage image = program(shape);
      putUnsigned(shape, image.bytes, image.sectionAlignmentField(2), 8, alignment);
      EXPECT_EQ(problemOf(image.bytes), BuildNoteProblem::NoteOutsideSection);
    }
  }
}

// sh_info of the null section, which holds the count of program headers when e_phnum cannot.
std::size_t nullSectionInfoField(const ElfImage& image) {
  return image.sectionHeaders.at(0) + 12 + 4 * image.wordSize();
}

// A program keeps its notes in note segments too, which are all that a program stripped of its
// section headers keeps; the same note seen through both tables is one note.
TEST(ElfBuildNoteTest, ReadsTheNoteThroughTheProgramHeadersToo) {
  for (const ElfShape shape : kShapes) {
    SCOPED_TRACE(shapeName(shape));
    const ElfImage linked = testing::withNoteSegments(program(shape));
    ASSERT_EQ(linked.programHeaders.size(), 2u);
    ElfImage stripped = testing::withoutSections(linked);
    ElfImage manySegments = linked;
    putUnsigned(shape, manySegments.bytes, manySegments.programCountField, 2, 0xffff);
    putUnsigned(shape, manySegments.bytes, nullSectionInfoField(manySegments), 4, 2);
    for (const ElfImage* image : {&linked, static_cast<const ElfImage*>(&stripped),
                                  static_cast<const ElfImage*>(&manySegments)}) {
      BuildNote note;
      const BuildNoteProblem problem = readBuildNote(image->bytes, note);
      ASSERT_EQ(problem, BuildNoteProblem::None) << static_cast<int>(problem);
      EXPECT_EQ(note.containerKeyId, kKeyId);
      EXPECT_EQ(note.version, "0.1.0");
    }
    // Stripped of its note segments too, nothing is left to find.
    putUnsigned(shape, stripped.bytes, stripped.programCountField, 2, 0);
    EXPECT_EQ(problemOf(stripped.bytes), BuildNoteProblem::NoBuildNote);
  }
}

TEST(ElfBuildNoteTest, DamagedProgramHeadersAreRefusedWithTheirPlace) {
  const struct {
    const char* name;
    std::function<void(ElfImage&)> damage;
    BuildNoteProblem problem;
  } kDamages[] = {
      {"program header entries of 16 bytes",
       [](ElfImage& i) { putUnsigned(i.shape, i.bytes, i.programEntrySizeField, 2, 16); },
       BuildNoteProblem::ProgramEntrySize},
      {"program header table past the end",
       [](ElfImage& i) {
         putUnsigned(i.shape, i.bytes, i.programTableOffsetField, i.wordSize(), i.bytes.size());
       },
       BuildNoteProblem::ProgramTableOutside},
      {"more program headers than the table holds",
       [](ElfImage& i) { putUnsigned(i.shape, i.bytes, i.programCountField, 2, 3); },
       BuildNoteProblem::ProgramTableOutside},
      {"their count in a null section that is not there",
       [](ElfImage& i) {
         putUnsigned(i.shape, i.bytes, i.programCountField, 2, 0xffff);
         i = testing::withoutSections(i);
       },
       BuildNoteProblem::ProgramTableOutside},
      {"note segment past the end",
       [](ElfImage& i) {
         putUnsigned(i.shape, i.bytes, i.segmentSizeField(1), i.wordSize(), i.bytes.size());
       },
       BuildNoteProblem::NoteSegmentOutside},
      {"note segment cut inside a note header",
       [](ElfImage& i) { putUnsigned(i.shape, i.bytes, i.segmentSizeField(1), i.wordSize(), 8); },
       BuildNoteProblem::NoteOutsideSegment},
  };
  for (const ElfShape shape : kShapes) {
    for (const auto& d : kDamages) {
      SCOPED_TRACE(shapeName(shape) + ": " + d.name);
      ElfImage image = testing::withoutSections(testing::withNoteSegments(program(shape)));
      d.damage(image);
      EXPECT_EQ(problemOf(image.bytes), d.problem);
    }
  }
}

// Two build notes that name different builds are a damaged file, wherever they are; two that
// agree are one.
TEST(ElfBuildNoteTest, BuildNotesThatDisagreeAreDamage) {
  constexpr char kOtherKeyId[] = "fedcba9876543210";
  for (const ElfShape shape : kShapes) {
    SCOPED_TRACE(shapeName(shape));
    const Bytes ours = buildNote(shape, kKeyId, "0.1.0");
    const Bytes otherKey = buildNote(shape, kOtherKeyId, "0.1.0");
    const Bytes otherVersion = buildNote(shape, kKeyId, "0.2.0");
    Bytes twice = ours;
    twice.insert(twice.end(), ours.begin(), ours.end());
    BuildNote note;
    const BuildNoteProblem problem =
        readBuildNote(testing::sampleProgram(shape, twice).bytes, note);
    EXPECT_EQ(problem, BuildNoteProblem::None) << static_cast<int>(problem);
    for (const Bytes* other : {&otherKey, &otherVersion}) {
      Bytes both = ours;
      both.insert(both.end(), other->begin(), other->end());
      EXPECT_EQ(problemOf(testing::sampleProgram(shape, both).bytes),
                BuildNoteProblem::ConflictingBuildNotes)
          << "in one section";
      EXPECT_EQ(problemOf(elfImage(shape, {{.contents = ours}, {.contents = *other}}).bytes),
                BuildNoteProblem::ConflictingBuildNotes)
          << "in two sections";
      // The section table names one note, the program headers another.
      ElfImage split = testing::withNoteSegments(
          elfImage(shape, {{.contents = ours}, {testing::kElfProgramSection, *other}}));
      putUnsigned(shape, split.bytes, split.segmentOffsetField(0), split.wordSize(),
                  split.contents.at(1));
      EXPECT_EQ(problemOf(split.bytes), BuildNoteProblem::ConflictingBuildNotes)
          << "in a section and a segment";
    }
  }
}

// However many entries point at one run of notes, each byte of it is read a few times at most:
// entries that repeat one another are read once, and entries that overlap otherwise are a
// damaged file. A file of 65535 note sections over 65536 empty notes took minutes when every
// entry was walked.
TEST(ElfBuildNoteTest, ManyEntriesOverOneRunOfNotesAreReadInLinearTime) {
  const ElfShape shape = kShapes[0];
  // Empty notes: name size, description size and type all 0.
  const Bytes run(65536 * 12, 0);
  const Bytes note = buildNote(shape, kKeyId, "0.1.0");
  const auto manySections = [&](bool withNote, std::size_t shift) {
    Bytes notes = run;
    if (withNote) notes.insert(notes.end(), note.begin(), note.end());
    ElfImage image = elfImage(shape, {{.contents = notes}});
    // A new section table at the end: the null section, then 65535 copies of the note section's
    // header, the count in the null section's size.
    const Bytes header(
        image.bytes.begin() + static_cast<std::ptrdiff_t>(image.sectionHeaders[1]),
        image.bytes.begin() + static_cast<std::ptrdiff_t>(image.sectionHeaders[1]) + 64);
    const std::size_t table = image.bytes.size();
    putUnsigned(shape, image.bytes, image.sectionTableOffsetField, 8, table);
    putUnsigned(shape, image.bytes, image.sectionCountField, 2, 0);
    image.bytes.resize(table + 64, 0);
    putUnsigned(shape, image.bytes, table + 32, 8, 65536);  // the null section's sh_size
    for (std::size_t i = 1; i < 65536; ++i) {
      const std::size_t at = image.bytes.size();
      image.bytes.insert(image.bytes.end(), header.begin(), header.end());
      putUnsigned(shape, image.bytes, at + 24, 8, image.contents[0] + shift * (i % 2) * 12);
    }
    return image;
  };
  const struct {
    const char* name;
    bool withNote;
    std::size_t shift;  // the notes by which every other entry begins later
    BuildNoteProblem problem;
  } kFiles[] = {
      {"no build note", false, 0, BuildNoteProblem::NoBuildNote},
      {"a build note at the end", true, 0, BuildNoteProblem::None},
      {"every other entry a note later", false, 1, BuildNoteProblem::NotesOverlap},
  };
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.name);
    const ElfImage image = manySections(f.withNote, f.shift);
    EXPECT_GT(image.bytes.size(), 4'800'000u);
    const auto start = std::chrono::steady_clock::now();
    BuildNote found;
    const BuildNoteProblem problem = readBuildNote(image.bytes, found);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(problem, f.problem);
    // Well within what a walk of every entry takes (minutes), and well above a linear walk
    // (milliseconds) even under a sanitizer or an emulator.
    EXPECT_LT(took.count(), 10.0);
  }
}

TEST(ElfBuildNoteTest, ADescriptionOfAnotherFormIsRefused) {
  const std::string id = kKeyId;
  const struct {
    const char* name;
    std::string description;
  } kDescriptions[] = {
      {"empty", ""},
      {"short identifier", "container-key-id=0123456789abcde;version=1"},
      {"uppercase identifier", "container-key-id=0123456789ABCDEF;version=1"},
      {"other field name", "container-key=" + id + ";version=1"},
      {"no version", "container-key-id=" + id},
      {"empty version", "container-key-id=" + id + ";version="},
      {"version with a space", "container-key-id=" + id + ";version=1 2"},
      {"version with a line feed", "container-key-id=" + id + ";version=1\n"},
      {"version of 33 bytes", "container-key-id=" + id + ";version=" + std::string(33, '1')},
      {"a NUL at the end", "container-key-id=" + id + ";version=1" + std::string(1, '\0')},
  };
  for (const ElfShape shape : kShapes) {
    for (const auto& d : kDescriptions) {
      SCOPED_TRACE(shapeName(shape) + ": " + d.name);
      const ElfImage image =
          testing::sampleProgram(shape, elfNote(shape, "business", 0x4255, d.description));
      EXPECT_EQ(problemOf(image.bytes), BuildNoteProblem::MalformedBuildNote);
    }
  }
  const ElfShape shape = kShapes[0];
  BuildNote note;
  EXPECT_EQ(
      readBuildNote(testing::sampleProgram(shape, buildNote(shape, id, std::string(32, '9'))).bytes,
                    note),
      BuildNoteProblem::None);
  EXPECT_EQ(readBuildNote(
                testing::sampleProgram(shape, buildNote(shape, id, "1.2.3-rc1+a.B")).bytes, note),
            BuildNoteProblem::None);
  EXPECT_EQ(note.version, "1.2.3-rc1+a.B");
}

}  // namespace
}  // namespace business
