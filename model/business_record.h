#pragma once

// BusinessRecord, the value every layer passes: one record of the store (a native program or an
// APK service), as a slot decodes it and a manifest describes it, with the limits of its lists.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "model/record_arena.h"
#include "model/record_string.h"
#include "model/string_list.h"

namespace business {

// The kind byte of a slot plaintext. A record keeps only the apkService flag.
enum class BusinessRecordKind : std::uint8_t {
  Native = 1,
  ApkService = 2,
};

// Limits of the string list encoding and the bytes a slot leaves for the lists. The slot layout
// places the areas; validation holds records to these sizes before anything is encoded.
inline constexpr std::size_t kMaxListEntries = 64;
inline constexpr std::size_t kMaxListEntryLength = 255;
inline constexpr std::size_t kEmptyListAreaSize = 2;
inline constexpr std::size_t kNativeListCapacity = 264;
inline constexpr std::size_t kApkServiceListCapacity = 134;

// Keeps alive the arena that a decoded record's strings and lists borrow from. It is a base of
// BusinessRecord so that it goes last, after the strings and lists. Where a record's bytes lie
// is no part of its value, so two records compare equal whatever their arenas. A copied or
// moved record's strings have bytes of their own (RecordString), so the keeper is not passed
// on, and an assigned record keeps its own, which its remaining strings may still borrow from.
struct RecordArenaKeeper {
  RecordArenaRef keptArena;
  RecordArenaKeeper() = default;
  explicit RecordArenaKeeper(RecordArenaRef arena) : keptArena(std::move(arena)) {}
  RecordArenaKeeper(const RecordArenaKeeper&) noexcept {}
  RecordArenaKeeper(RecordArenaKeeper&&) noexcept {}
  RecordArenaKeeper& operator=(const RecordArenaKeeper&) noexcept { return *this; }
  RecordArenaKeeper& operator=(RecordArenaKeeper&&) noexcept { return *this; }
  bool operator==(const RecordArenaKeeper&) const noexcept { return true; }
  // The arena that decoding this record copies its strings into; none for a record made
  // field by field, whose strings then get bytes of their own.
  RecordArena* arena() const noexcept { return keptArena.get(); }
};

// BusinessRecord is one decoded slot. Strings are byte strings: any byte may occur, and nothing
// is converted. A native record fills nativeName, nativePath and arguments; an APK service
// record fills the five apk fields; both fill identifier and environment. An inactive record
// carries only generation and apkService. The declaration order of the strings is the order in
// which the fingerprint frames them.
struct BusinessRecord : RecordArenaKeeper {
  BusinessRecord() = default;
  // A default record whose decoding copies its strings and lists into |arena|.
  explicit BusinessRecord(RecordArenaRef arena) : RecordArenaKeeper(std::move(arena)) {}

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

// countActiveRecords is how many records of |records| are active: the records a store reports.
inline std::size_t countActiveRecords(const std::vector<BusinessRecord>& records) {
  return static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(), [](const BusinessRecord& record) { return record.active; }));
}

}  // namespace business
