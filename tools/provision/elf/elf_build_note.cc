#include "tools/provision/elf/elf_build_note.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "common/build_note.h"
#include "common/byte_reader.h"
#include "tools/provision/elf/elf_tables.h"

namespace business {
namespace {

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool isVersionCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '+' || c == '-';
}

// "container-key-id=<16 lowercase hex digits>;version=<version>", nothing more.
bool parseDescription(std::string_view text, BuildNote& note) {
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
  note.containerKeyId = std::string(id);
  note.version = std::string(text);
  return true;
}

// Skips the padding that aligns what follows a name or a description to |alignment| from the
// start of the area, as notes are laid out. A last note may end without it, where the area
// ends; fewer bytes left than the padding are skipped as part of it, since they could not hold
// another note's header.
template <ByteOrder Order>
void skipPadding(BasicByteReader<Order>& reader, std::size_t areaSize, std::size_t alignment) {
  const std::size_t consumed = areaSize - reader.remaining();
  const std::size_t padding = (alignment - consumed % alignment) % alignment;
  reader.skip(std::min(padding, reader.remaining()));
}

// The build notes met so far: the first, which every later one must equal.
struct Found {
  std::optional<BuildNote> note;
};

// Walks every note of one area, each byte once. Note headers have 4-byte fields in both
// classes.
// |outside| is the problem of a note that runs past the end of its area: of its section or of
// its segment.
template <ByteOrder Order>
BuildNoteProblem walkArea(const NoteArea& area, BuildNoteProblem outside, Found& found) {
  BasicByteReader<Order> reader(area.bytes);
  while (!reader.empty()) {
    std::uint32_t nameSize = 0;
    std::uint32_t descriptionSize = 0;
    std::uint32_t type = 0;
    ByteView name;
    ByteView description;
    if (!reader.readU32(&nameSize) || !reader.readU32(&descriptionSize) || !reader.readU32(&type) ||
        !reader.readBytes(nameSize, &name)) {
      return outside;
    }
    skipPadding(reader, area.bytes.size(), area.alignment);
    if (!reader.readBytes(descriptionSize, &description)) {
      return outside;
    }
    skipPadding(reader, area.bytes.size(), area.alignment);
    const std::string_view owner = asText(name);
    if (owner.size() != kBuildNoteOwner.size() + 1 || !owner.starts_with(kBuildNoteOwner) ||
        owner.back() != '\0' || type != kBuildNoteType) {
      continue;
    }
    BuildNote note;
    if (!parseDescription(asText(description), note)) {
      return BuildNoteProblem::MalformedBuildNote;
    }
    if (!found.note) {
      found.note = std::move(note);
    } else if (note.containerKeyId != found.note->containerKeyId ||
               note.version != found.note->version) {
      return BuildNoteProblem::ConflictingBuildNotes;
    }
  }
  return BuildNoteProblem::None;
}

// A note header: name size, description size and type.
constexpr std::size_t kNoteHeaderSize = 12;

// Walks the areas of one table in the order of their place in the file: an area that repeats an
// earlier one is walked once, and one that begins inside those before it is a damaged file,
// unless it begins within their last bytes, fewer than a note header, which hold no note. So no
// byte is read more than a few times for one table, however many entries point at it.
template <ByteOrder Order>
BuildNoteProblem walkAreas(std::vector<NoteArea> areas, BuildNoteProblem outside, Found& found) {
  const auto place = [](const NoteArea& area) {
    return std::tuple(area.offset, area.bytes.size(), area.alignment);
  };
  std::ranges::sort(areas, {}, place);
  const NoteArea* previous = nullptr;
  std::uint64_t walkedTo = 0;  // the end of the areas walked
  for (const NoteArea& area : areas) {
    if (area.bytes.empty()) continue;
    if (previous != nullptr) {
      if (place(area) == place(*previous)) continue;
      if (area.offset + kNoteHeaderSize <= walkedTo) {
        return BuildNoteProblem::NotesOverlap;
      }
    }
    if (const BuildNoteProblem problem = walkArea<Order>(area, outside, found);
        problem != BuildNoteProblem::None) {
      return problem;
    }
    previous = &area;
    walkedTo = std::max<std::uint64_t>(walkedTo, area.offset + area.bytes.size());
  }
  return BuildNoteProblem::None;
}

template <ByteOrder Order>
BuildNoteProblem readNotes(ElfNoteAreas& areas, BuildNote& note) {
  Found found;
  BuildNoteProblem problem =
      walkAreas<Order>(std::move(areas.sections), BuildNoteProblem::NoteOutsideSection, found);
  if (problem == BuildNoteProblem::None) {
    problem =
        walkAreas<Order>(std::move(areas.segments), BuildNoteProblem::NoteOutsideSegment, found);
  }
  if (problem != BuildNoteProblem::None) return problem;
  if (!found.note) return BuildNoteProblem::NoBuildNote;
  note = std::move(*found.note);
  return BuildNoteProblem::None;
}

}  // namespace

BuildNoteProblem readBuildNote(ByteView file, BuildNote& note) {
  ElfNoteAreas areas;
  if (const BuildNoteProblem problem = findNoteAreas(file, areas);
      problem != BuildNoteProblem::None) {
    return problem;
  }
  return areas.order == ByteOrder::Big ? readNotes<ByteOrder::Big>(areas, note)
                                       : readNotes<ByteOrder::Little>(areas, note);
}

}  // namespace business
