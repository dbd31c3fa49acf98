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
// "active" defaults to true and "generation" to 0. A record names only the fields of its kind;
// an inactive record names nothing but slot, active, kind and generation. Strings are taken as
// their UTF-8 bytes. Slots that no record names are inactive native slots of generation 0.

#include <string>
#include <string_view>
#include <vector>

#include "model/business_record.h"

namespace business {

// parseManifest fills |slots| with the 128 records the manifest describes. On failure
// |message| names the record and what is wrong with it; the records are not validated here.
bool parseManifest(std::string_view text, std::vector<BusinessRecord>* slots, std::string* message);

// renderManifest describes |slots| (128 records) as a manifest that parseManifest reads back to
// the same records. Slots holding the default inactive record are left out. Strings that are
// not valid UTF-8 cannot be written exactly; |unrepresentable| then names them, one per line,
// and their invalid bytes are replaced.
std::string renderManifest(const std::vector<BusinessRecord>& slots, std::string* unrepresentable);

}  // namespace business
