#include "tools/provision/manifest/manifest.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "model/record_fields.h"
#include "tools/provision/manifest/manifest_values.h"
#include "words/json_text.h"

namespace business {
namespace {

using namespace manifest_values;

// Reads one record of the "records" list. |where| is its JSON path; once the slot is known,
// messages name it too.
class RecordReader {
 public:
  RecordReader(const JsonValue& item, std::string where)
      : item_(item), where_(std::move(where)), named_(where_) {}

  ManifestError read(std::size_t& slot, BusinessRecord& record, std::vector<std::string>& named) {
    if (item_.type != JsonType::Object) {
      return fail(item_.position, where_ + ": must be an object, not " + typeName(item_.type));
    }
    ManifestError error = readSlot(slot);
    if (!error.failed()) error = readHeader(record);
    if (!error.failed()) error = checkFieldNames(record, named);
    if (!error.failed()) error = readStrings(record);
    if (!error.failed()) error = readLists(record);
    return error;
  }

 private:
  std::string fieldPath(std::string_view name) const {
    std::string path = where_;
    appendJsonPathName(path, name);
    return path;
  }
  // "slot 4: records[3].kind", as every message names a record: by its slot first.
  std::string namedField(std::string_view name) const { return slotPrefix_ + fieldPath(name); }

  // A required field that is missing is most often one misspelled, so a name that is no field
  // at all is pointed at first, in the same line.
  ManifestError failMissing(const std::string& record, std::string_view field,
                            const std::string& advice) {
    const std::string missing = quoteJson(field, true) + " is missing; " + advice;
    for (const JsonMember& member : item_.members) {
      if (isCommonField(member.name) || kindOfField(member.name)) continue;
      return fail(member.position, record + ": unknown field " + quoteJson(member.name, true) +
                                       "; " + missing + recordFieldSuggestion(member.name, field));
    }
    return fail(item_.position, record + ": " + missing);
  }

  ManifestError readSlot(std::size_t& slot) {
    const JsonValue* value = item_.find("slot");
    if (value == nullptr) {
      return failMissing(where_, "slot", "give a whole number from 0 to 127");
    }
    std::uint64_t number = 0;
    if (!readWholeNumber(*value, kRecordSlotCount - 1, number)) {
      return fail(
          value->position,
          fieldPath("slot") + ": must be a whole number from 0 to 127, not " + foundValue(*value));
    }
    slot = static_cast<std::size_t>(number);
    slotPrefix_ = "slot " + std::to_string(slot) + ": ";
    named_ = slotPrefix_ + where_;
    return {};
  }

  ManifestError readHeader(BusinessRecord& record) {
    const JsonValue* kind = item_.find("kind");
    if (kind == nullptr) {
      return failMissing(named_, "kind", "give \"native\" or \"apkService\"");
    }
    if (kind->type != JsonType::String || (kind->text != "native" && kind->text != "apkService")) {
      return fail(
          kind->position,
          namedField("kind") + ": must be \"native\" or \"apkService\", not " + foundValue(*kind));
    }
    record.apkService = kind->text == "apkService";
    record.active = true;
    if (const JsonValue* active = item_.find("active"); active != nullptr) {
      if (active->type != JsonType::Boolean) {
        return fail(active->position, namedField("active") + ": must be true or false, not " +
                                          typeName(active->type));
      }
      record.active = active->boolean;
    }
    if (const JsonValue* generation = item_.find("generation"); generation != nullptr) {
      std::uint64_t number = 0;
      if (!readWholeNumber(*generation, 0xffffffffu, number)) {
        return fail(generation->position,
                    namedField("generation") +
                        ": must be a whole number from 0 to 4294967295, not " +
                        foundValue(*generation));
      }
      record.generation = static_cast<std::uint32_t>(number);
    }
    return {};
  }

  ManifestError checkFieldNames(const BusinessRecord& record, std::vector<std::string>& named) {
    const char* kindName = record.apkService ? "an APK service" : "a native";
    for (const JsonMember& member : item_.members) {
      if (isCommonField(member.name)) continue;
      const std::string quoted = quoteJson(member.name, true);
      const std::optional<RecordFieldKind> kind = kindOfField(member.name);
      if (!kind) {
        return fail(member.position,
                    named_ + ": unknown field " + quoted + recordFieldSuggestion(member.name));
      }
      if (!mayName(*kind, record)) {
        return fail(member.position,
                    named_ + ": " + quoted + " is not a field of " + kindName + " record");
      }
      named.push_back(member.name);
    }
    return {};
  }

  ManifestError readStrings(BusinessRecord& record) {
    for (const RecordTextField& field : kRecordTextFields) {
      const JsonValue* value = item_.find(field.name);
      if (value == nullptr || !mayName(field.kind, record)) continue;
      if (value->type != JsonType::String) {
        return fail(value->position,
                    namedField(field.name) + ": must be a string, not " + typeName(value->type));
      }
      record.*field.member = value->text;
    }
    return {};
  }

  ManifestError readLists(BusinessRecord& record) {
    for (const RecordListField& field : kRecordListFields) {
      const JsonValue* value = item_.find(field.name);
      if (value == nullptr || !mayName(field.kind, record)) continue;
      if (value->type != JsonType::Array) {
        return fail(value->position, namedField(field.name) + ": must be a list of strings, not " +
                                         typeName(value->type));
      }
      StringList& list = record.*field.member;
      for (std::size_t i = 0; i < value->elements.size(); ++i) {
        const JsonValue& entry = value->elements[i];
        if (entry.type != JsonType::String) {
          std::string path = fieldPath(field.name);
          appendJsonPathIndex(path, i);
          return fail(entry.position,
                      slotPrefix_ + path + ": must be a string, not " + typeName(entry.type));
        }
        list.emplace_back(entry.text);
      }
    }
    return {};
  }

  const JsonValue& item_;
  const std::string where_;
  std::string slotPrefix_;  // "slot 4: " once the slot is read
  std::string named_;
};

ManifestError readRecords(const JsonValue& records, Manifest& manifest) {
  manifest.slots.assign(kRecordSlotCount, BusinessRecord{});
  manifest.recordOfSlot.fill(std::nullopt);
  manifest.namedFields.fill({});
  for (std::size_t i = 0; i < records.elements.size(); ++i) {
    const std::string where = manifestRecordPath(i);
    std::size_t slot = 0;
    BusinessRecord record;
    std::vector<std::string> named;
    if (ManifestError error = RecordReader(records.elements[i], where).read(slot, record, named);
        error.failed()) {
      return error;
    }
    if (const std::optional<std::size_t> earlier = manifest.recordOfSlot[slot]) {
      return fail(records.elements[i].find("slot")->position,
                  where + ".slot: slot " + std::to_string(slot) + " is already named by " +
                      manifestRecordPath(*earlier));
    }
    manifest.recordOfSlot[slot] = i;
    manifest.slots[slot] = std::move(record);
    manifest.namedFields[slot] = std::move(named);
  }
  return {};
}

}  // namespace

std::string manifestRecordPath(std::size_t index) {
  std::string path = "records";
  appendJsonPathIndex(path, index);
  return path;
}

ManifestError parseManifest(std::string_view text, Manifest& manifest) {
  if (text.size() > kMaxManifestSize) {
    return fail(TextPosition{}, kManifestTooLarge);
  }
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return fail(TextPosition{},
                "the manifest is empty; write a JSON object such as {\"records\": []}");
  }
  JsonValue document;
  if (const JsonError syntax = parseJson(text, kMaxManifestDepth, document); syntax.failed()) {
    return fail(syntax.position,
                syntax.path.empty() ? syntax.message : syntax.path + ": " + syntax.message);
  }
  if (document.type != JsonType::Object) {
    return fail(document.position, "a manifest is a JSON object such as {\"records\": []}, not " +
                                       std::string(typeName(document.type)));
  }
  for (const JsonMember& member : document.members) {
    if (member.name != "records") {
      return fail(member.position, "unknown field " + quoteJson(member.name, true) +
                                       "; a manifest holds only \"records\"");
    }
  }
  const JsonValue* records = document.find("records");
  if (records == nullptr) {
    return fail(document.position, "the field \"records\" is missing");
  }
  if (records->type != JsonType::Array) {
    return fail(records->position,
                "records: must be a list of records, not " + std::string(typeName(records->type)));
  }
  return readRecords(*records, manifest);
}

}  // namespace business
