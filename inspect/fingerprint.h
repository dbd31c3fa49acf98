#pragma once

// The record fingerprint that a report line carries: SHA-256 over a record's framed fields.

#include <string>
#include <string_view>

#include "common/crypto.h"
#include "model/business_record.h"

namespace business {

// appendFramedField appends |field| to |accumulator| as its decimal byte length, ":" and its
// bytes unchanged.
void appendFramedField(std::string& accumulator, std::string_view field);

// recordFingerprint is the SHA-256 of the record's framed fields: the eight strings in
// declaration order, generation, the apkService flag ("0" or "1"), then every argument and
// every environment entry. The active flag is not covered. Neither list's length is framed,
// so moving the last argument to the front of the environment keeps the fingerprint; stored
// fingerprints depend on this exact form.
Sha256Digest recordFingerprint(const BusinessRecord& record);

}  // namespace business
