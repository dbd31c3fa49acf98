#pragma once

// The JSON values a manifest's records are read from: which fields a record may name, whole
// numbers, and how a message names what was found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/business_record.h"
#include "model/record_fields.h"
#include "tools/provision/manifest/manifest.h"
#include "tools/provision/text/json_parser.h"

namespace business::manifest_values {

// The fields a record may name: those of its kind when it is active. An inactive record keeps
// none, but every one it names is read, so that the refusal can list them all with their values.
bool mayName(RecordFieldKind kind, const BusinessRecord& record);

// The kind of the field called |name|, or nothing when there is no such field.
std::optional<RecordFieldKind> kindOfField(std::string_view name);

// Whether |name| is one of the fields every record has: slot, kind, active, generation.
bool isCommonField(std::string_view name);

// What a line that refuses the unknown field |name| ends with: the field of a record it most
// likely stands for, when one is close, other than |named|, which the line names already.
std::string recordFieldSuggestion(std::string_view name, std::string_view named = {});

// fail is the refusal at |position| that |message| words.
ManifestError fail(TextPosition position, std::string message);

// An integer written without sign, fraction or exponent, up to |maximum|, into |number|; false,
// and |number| left as it was, for any other value.
bool readWholeNumber(const JsonValue& value, std::uint64_t maximum, std::uint64_t& number);

// The name of a JSON type in a message: "a string".
const char* typeName(JsonType type);

// What a message says was found instead of a valid value.
std::string foundValue(const JsonValue& value);

}  // namespace business::manifest_values
