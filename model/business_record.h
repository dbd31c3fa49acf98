#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace business {

// The kind byte of a slot plaintext. A record keeps only the apkService flag.
enum class BusinessRecordKind : std::uint8_t {
  Native = 1,
  ApkService = 2,
};

// A record's strings and lists allocate from the memory resource the record was made with: the
// default heap for a record made field by field, and one arena for all the records that
// decoding a record file yields, so that a file's records take one block of memory instead of
// one per string. A copy allocates from the default heap.
using RecordString = std::pmr::string;
using StringList = std::pmr::vector<RecordString>;

// Limits of the string list encoding and the bytes a slot leaves for the lists. The slot layout
// places the areas; validation holds records to these sizes before anything is encoded.
inline constexpr std::size_t kMaxListEntries = 64;
inline constexpr std::size_t kMaxListEntryLength = 255;
inline constexpr std::size_t kEmptyListAreaSize = 2;
inline constexpr std::size_t kNativeListCapacity = 264;
inline constexpr std::size_t kApkServiceListCapacity = 134;

// Keeps the arena of a decoded record alive. It is a base of BusinessRecord so that it goes
// last, after the strings and lists that give their memory back to the arena. Where a record's
// memory comes from is no part of its value, so two records compare equal whatever their
// arenas. A copy's strings come from the default heap, and an assigned record keeps the memory
// it has (its strings keep their arena), so only a moved record takes the keeper, which the
// record it was moved from keeps too: its emptied strings still name the arena.
struct RecordArenaKeeper {
  std::shared_ptr<void> keptArena;
  RecordArenaKeeper() = default;
  explicit RecordArenaKeeper(std::shared_ptr<void> kept) : keptArena(std::move(kept)) {}
  RecordArenaKeeper(const RecordArenaKeeper&) {}
  RecordArenaKeeper(RecordArenaKeeper&& other) noexcept : keptArena(other.keptArena) {}
  RecordArenaKeeper& operator=(const RecordArenaKeeper&) { return *this; }
  RecordArenaKeeper& operator=(RecordArenaKeeper&&) noexcept { return *this; }
  bool operator==(const RecordArenaKeeper&) const { return true; }
};

// BusinessRecord is one decoded slot. Strings are byte strings: any byte may occur, and nothing
// is converted. A native record fills nativeName, nativePath and arguments; an APK service
// record fills the five apk fields; both fill identifier and environment. An inactive record
// carries only generation and apkService. The declaration order of the strings is the order in
// which the fingerprint frames them.
struct BusinessRecord : RecordArenaKeeper {
  BusinessRecord() = default;
  // A default record whose strings and lists allocate from |arena|, which |keeper| keeps alive
  // for as long as the record, or a copy of the handle, lives.
  BusinessRecord(std::pmr::memory_resource* arena, std::shared_ptr<void> keeper)
      : RecordArenaKeeper(std::move(keeper)),
        identifier(arena),
        nativeName(arena),
        nativePath(arena),
        apkName(arena),
        apkPackage(arena),
        apkServiceClass(arena),
        apkHex64(arena),
        apkHex32(arena),
        arguments(arena),
        environment(arena) {}

  bool active = false;
  std::uint32_t generation = 0;
  bool apkService = false;
  RecordString identifier;
  RecordString nativeName;
  RecordString nativePath;
  RecordString apkName;
  RecordString apkPackage;
  RecordString apkServiceClass;
  RecordString apkHex64;
  RecordString apkHex32;
  StringList arguments;
  StringList environment;

  bool operator==(const BusinessRecord&) const = default;
};

}  // namespace business
