#pragma once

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
