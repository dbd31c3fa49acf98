#pragma once

// The build note: an ELF note in business-inspect and business-provision that says which build
// they come from, for `business-provision build-id` to read from a program file. It lies in a
// section of its own, kBuildNoteSection, in a note segment that the loader ignores. The program
// never reads it itself. Integers are in the byte order of the program:
//
//   offset  width  content
//        0      4  name size: 9, "business" and its NUL
//        4      4  description size: the length of the text below, without padding
//        8      4  type: kBuildNoteType, 0x4255
//       12     12  name "business", NUL, padded with NUL bytes to a multiple of 4
//       24      n  description, ASCII without a terminating NUL, padded with NUL bytes to a
//                  multiple of 4:
//                    container-key-id=<16 lowercase hex digits>;version=<version>
//
// The container key ID is the one `business-provision --version` prints; the version is 1 to
// 32 letters, digits, '.', '+' or '-'. The generated source of a build (generate-key-tables.sh
// --build-note) defines the note with makeBuildNote.

#include <cstddef>
#include <cstdint>
#include <string_view>

// AddressSanitizer gives every global it instruments a red zone and an alignment of 32, which
// would lay the note out as no note reader accepts (notes are aligned to 4 or 8). The generated
// note is left out of it; GCC leaves a variable in a section of its own alone by itself.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUSINESS_BUILD_NOTE_UNINSTRUMENTED [[clang::no_sanitize("address")]]
#endif
#endif
#ifndef BUSINESS_BUILD_NOTE_UNINSTRUMENTED
#define BUSINESS_BUILD_NOTE_UNINSTRUMENTED
#endif

namespace business {

inline constexpr char kBuildNoteSection[] = ".note.business.build";
inline constexpr std::string_view kBuildNoteOwner = "business";
// readelf names types 1, 2, 0x100 and 0x101 whatever the owner; it names this one for none.
inline constexpr std::uint32_t kBuildNoteType = 0x4255;
inline constexpr std::string_view kBuildNoteKeyIdField = "container-key-id=";
inline constexpr std::string_view kBuildNoteVersionField = ";version=";
inline constexpr std::size_t kBuildNoteKeyIdSize = 16;
inline constexpr std::size_t kMaxBuildNoteVersionSize = 32;

// A note's name and description are each padded to a multiple of 4 bytes.
constexpr std::size_t buildNotePadded(std::size_t size) { return (size + 3) / 4 * 4; }

template <std::size_t DescriptionSize>
struct BuildNoteImage {
  std::uint32_t nameSize;
  std::uint32_t descriptionSize;
  std::uint32_t type;
  char name[buildNotePadded(kBuildNoteOwner.size() + 1)];
  char description[buildNotePadded(DescriptionSize)];
};

// makeBuildNote lays out the note of a build with the container key ID |keyId| and |version|,
// both string literals.
template <std::size_t KeyIdLength, std::size_t VersionLength>
consteval auto makeBuildNote(const char (&keyId)[KeyIdLength],
                             const char (&version)[VersionLength]) {
  static_assert(KeyIdLength - 1 == kBuildNoteKeyIdSize);
  static_assert(VersionLength > 1 && VersionLength - 1 <= kMaxBuildNoteVersionSize);
  constexpr std::size_t kSize = kBuildNoteKeyIdField.size() + kBuildNoteKeyIdSize +
                                kBuildNoteVersionField.size() + VersionLength - 1;
  BuildNoteImage<kSize> note{};
  static_assert(sizeof note == 24 + buildNotePadded(kSize), "no padding between the fields");
  note.nameSize = static_cast<std::uint32_t>(kBuildNoteOwner.size() + 1);
  note.descriptionSize = static_cast<std::uint32_t>(kSize);
  note.type = kBuildNoteType;
  kBuildNoteOwner.copy(note.name, kBuildNoteOwner.size());
  std::size_t at = kBuildNoteKeyIdField.copy(note.description, kBuildNoteKeyIdField.size());
  for (std::size_t i = 0; i < kBuildNoteKeyIdSize; ++i) note.description[at++] = keyId[i];
  at += kBuildNoteVersionField.copy(note.description + at, kBuildNoteVersionField.size());
  for (std::size_t i = 0; i + 1 < VersionLength; ++i) note.description[at++] = version[i];
  return note;
}

}  // namespace business
