#include "tools/provision/manifest/manifest_values.h"

#include <algorithm>
#include <iterator>

#include "tools/provision/text/suggestion.h"
#include "words/json_text.h"

namespace business::manifest_values {

// The fields a record may name: those of its kind when it is active. An inactive record keeps
// none, but every one it names is read, so that the refusal can list them all with their values.
bool mayName(RecordFieldKind kind, const BusinessRecord& record) {
  return !record.active || isFieldOfKind(kind, record.apkService);
}

namespace {
constexpr const char* kCommonFields[] = {"slot", "active", "kind", "generation"};
}  // namespace

// The kind of the field called |name|, or nothing when there is no such field.
std::optional<RecordFieldKind> kindOfField(std::string_view name) {
  for (const RecordTextField& field : kRecordTextFields) {
    if (name == field.name) return field.kind;
  }
  for (const RecordListField& field : kRecordListFields) {
    if (name == field.name) return field.kind;
  }
  return std::nullopt;
}

bool isCommonField(std::string_view name) {
  return std::ranges::any_of(kCommonFields, [name](const char* common) { return name == common; });
}

// What a line that refuses the unknown field |name| ends with: the field of a record it most
// likely stands for, when one is close, other than |named|, which the line names already.
std::string recordFieldSuggestion(std::string_view name, std::string_view named) {
  std::vector<std::string_view> fields(std::begin(kCommonFields), std::end(kCommonFields));
  for (const RecordTextField& field : kRecordTextFields) fields.emplace_back(field.name);
  for (const RecordListField& field : kRecordListFields) fields.emplace_back(field.name);
  std::erase(fields, named);
  return suggestionFor(name, fields);
}

ManifestError fail(TextPosition position, std::string message) {
  return {.position = position, .message = std::move(message)};
}

// An integer written without sign, fraction or exponent, up to |maximum|.
bool readWholeNumber(const JsonValue& value, std::uint64_t maximum, std::uint64_t& number) {
  if (value.type != JsonType::Number || !value.isInteger || value.text.starts_with('-') ||
      value.text.size() > 20) {
    return false;
  }
  std::uint64_t result = 0;
  for (const char digit : value.text) {
    result = result * 10 + static_cast<std::uint64_t>(digit - '0');
    if (result > maximum) return false;
  }
  number = result;
  return true;
}

const char* typeName(JsonType type) {
  switch (type) {
    case JsonType::Null:
      return "null";
    case JsonType::Boolean:
      return "true or false";
    case JsonType::Number:
      return "a number";
    case JsonType::String:
      return "a string";
    case JsonType::Array:
      return "a list";
    case JsonType::Object:
      return "an object";
  }
  return "a value";
}

// What a message says was found instead of a valid value.
std::string foundValue(const JsonValue& value) {
  if (value.type == JsonType::Number) {
    constexpr std::size_t kShownDigits = 24;
    return value.text.size() <= kShownDigits ? value.text
                                             : value.text.substr(0, kShownDigits) + "...";
  }
  if (value.type == JsonType::String) {
    constexpr std::size_t kShownBytes = 24;
    return quoteJsonShortened(value.text, kShownBytes);
  }
  return typeName(value.type);
}

}  // namespace business::manifest_values
