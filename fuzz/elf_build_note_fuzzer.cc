// The build note reader on arbitrary files: it never reads outside the input, a refusal names
// its reason, and a note it finds has the note's form and lies in the input as it was written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/build_note.h"
#include "fuzz/fuzz_support.h"
#include "tools/provision/elf/elf_build_note.h"

using namespace business;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView file(data, size);
  BuildNote note;
  if (readBuildNote(file, note) != BuildNoteProblem::None) {
    fuzzing::require(note.containerKeyId.empty() && note.version.empty(),
                     "a refusal fills no note");
    return 0;
  }
  fuzzing::require(note.containerKeyId.size() == kBuildNoteKeyIdSize &&
                       std::ranges::all_of(
                           note.containerKeyId,
                           [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }),
                   "the container key ID is 16 lowercase hex digits");
  fuzzing::require(!note.version.empty() && note.version.size() <= kMaxBuildNoteVersionSize,
                   "the version is 1 to 32 bytes");
  const std::string description = std::string(kBuildNoteKeyIdField) + note.containerKeyId +
                                  std::string(kBuildNoteVersionField) + note.version;
  fuzzing::require(asText(file).find(description) != std::string_view::npos,
                   "the note's description lies in the file");
  return 0;
}
