#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace business {

// The kind byte of a slot plaintext. A record keeps only the apkService flag.
enum class BusinessRecordKind : std::uint8_t {
  Native = 1,
  ApkService = 2,
};

using StringList = std::vector<std::string>;

// Limits of the string list encoding and the bytes a slot leaves for the lists. The slot layout
// places the areas; validation holds records to these sizes before anything is encoded.
inline constexpr std::size_t kMaxListEntries = 64;
inline constexpr std::size_t kMaxListEntryLength = 255;
inline constexpr std::size_t kEmptyListAreaSize = 2;
inline constexpr std::size_t kNativeListCapacity = 264;
inline constexpr std::size_t kApkServiceListCapacity = 134;

// BusinessRecord is one decoded slot. Strings are byte strings: any byte may occur, and nothing
// is converted. A native record fills nativeName, nativePath and arguments; an APK service
// record fills the five apk fields; both fill identifier and environment. An inactive record
// carries only generation and apkService. The declaration order of the strings is the order in
// which the fingerprint frames them.
struct BusinessRecord {
  bool active = false;
  std::uint32_t generation = 0;
  bool apkService = false;
  std::string identifier;
  std::string nativeName;
  std::string nativePath;
  std::string apkName;
  std::string apkPackage;
  std::string apkServiceClass;
  std::string apkHex64;
  std::string apkHex32;
  StringList arguments;
  StringList environment;

  bool operator==(const BusinessRecord&) const = default;
};

}  // namespace business
