#pragma once

// The provisioning manifest: a readable description of a record store.
//
//   {"records": [
//     {"slot": 0, "kind": "native", "generation": 1, "identifier": "svc",
//      "nativeName": "svc", "nativePath": "bin/svc", "arguments": ["-q"],
//      "environment": ["A=1"]},
//     {"slot": 5, "kind": "apkService", "identifier": "push", "apkName": "push",
//      "apkPackage": "com.example.push", "apkServiceClass": ".PushService",
//      "apkHex64": "<64 hex digits>", "apkHex32": "<32 hex digits>"},
//     {"slot": 9, "active": false, "kind": "native", "generation": 4}
//   ]}
//
// "slot" (0 to 127, each at most once) and "kind" ("native" or "apkService") are required;
// "active" defaults to true and "generation" to 0. "slot" and "generation" are integers written
// without fraction, exponent or sign. An active record names only the fields of its kind. An
// inactive record is sealed as nothing but its slot, kind and generation; parseManifest reads
// whatever fields of either kind it names all the same, so that the record check can refuse it
// naming every one. Strings are taken as their UTF-8 bytes. Slots that no record names are
// inactive native slots of generation 0.
//
// The manifest is exactly the file: it is read by the strict JSON reader (json_parser.h), at
// most kMaxManifestSize bytes and kMaxManifestDepth levels of nesting (a manifest needs 4).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/business_record.h"
#include "records/slot_layout.h"
#include "tools/provision/text/json_parser.h"

namespace business {

// The largest manifest of 128 records that renderManifest writes, every list at a slot's
// capacity and every byte of it escaped, is about 250 KB; the limit leaves room for any
// formatting by hand.
inline constexpr std::size_t kMaxManifestSize = 1 << 20;
inline constexpr char kManifestTooLarge[] =
    "the manifest is larger than 1048576 bytes, the most a manifest may have";
inline constexpr std::size_t kMaxManifestDepth = 8;

struct Manifest {
  std::vector<BusinessRecord> slots;  // always kRecordSlotCount records
  // For each slot, the position in "records" of the record that names it.
  std::array<std::optional<std::size_t>, kRecordSlotCount> recordOfSlot{};
  // For each slot, the fields beyond slot, active, kind and generation that its record names,
  // in the order of the file: an empty one ("arguments": []) is named all the same.
  std::array<std::vector<std::string>, kRecordSlotCount> namedFields{};
};

// What parseManifest returns: nothing failed while |message| is empty; every refusal has one.
struct ManifestError {
  TextPosition position;
  std::string message;  // one line, beginning with the JSON path where there is one

  bool failed() const { return !message.empty(); }
};

// parseManifest reads the manifest |text| into |manifest|. On failure the error it returns says
// where and what; the records are not validated here, and an inactive record may hold fields.
ManifestError parseManifest(std::string_view text, Manifest& manifest);

// manifestRecordPath is the JSON path of the |index|-th record: records[3].
std::string manifestRecordPath(std::size_t index);

// renderManifest describes |slots| (128 records) as a manifest that parseManifest reads back to
// the same records. Slots holding the default inactive record are left out; an inactive record
// shows the fields it holds that are not empty. Strings that are not valid UTF-8 cannot be
// written exactly; |unrepresentable| then names each of them (slot and field), and their
// invalid bytes are replaced by U+FFFD.
std::string renderManifest(const std::vector<BusinessRecord>& slots,
                           std::vector<std::string>* unrepresentable);

}  // namespace business
