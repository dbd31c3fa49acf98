#include "tools/provision/manifest.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>

#include "records/slot_layout.h"

namespace business {
namespace {

using Json = nlohmann::ordered_json;  // keeps "slot" and "kind" first in what it writes

struct StringField {
  const char* name;
  std::string BusinessRecord::*field;
};
struct ListFieldName {
  const char* name;
  StringList BusinessRecord::*field;
};

constexpr StringField kNativeStringNames[] = {
    {"identifier", &BusinessRecord::identifier},
    {"nativeName", &BusinessRecord::nativeName},
    {"nativePath", &BusinessRecord::nativePath},
};
constexpr ListFieldName kNativeListNames[] = {
    {"arguments", &BusinessRecord::arguments},
    {"environment", &BusinessRecord::environment},
};
constexpr StringField kApkServiceStringNames[] = {
    {"identifier", &BusinessRecord::identifier},
    {"apkName", &BusinessRecord::apkName},
    {"apkPackage", &BusinessRecord::apkPackage},
    {"apkServiceClass", &BusinessRecord::apkServiceClass},
    {"apkHex64", &BusinessRecord::apkHex64},
    {"apkHex32", &BusinessRecord::apkHex32},
};
constexpr ListFieldName kApkServiceListNames[] = {
    {"environment", &BusinessRecord::environment},
};
std::span<const StringField> stringFieldsOf(bool apkService) {
  return apkService ? std::span<const StringField>(kApkServiceStringNames) : kNativeStringNames;
}
std::span<const ListFieldName> listFieldsOf(bool apkService) {
  return apkService ? std::span<const ListFieldName>(kApkServiceListNames) : kNativeListNames;
}

constexpr const char* kCommonFields[] = {"slot", "active", "kind", "generation"};
constexpr const char* kAllRecordFields[] = {
    "identifier", "nativeName", "nativePath",      "arguments", "environment",
    "apkName",    "apkPackage", "apkServiceClass", "apkHex64",  "apkHex32"};

template <typename Range>
bool hasName(const Range& names, std::string_view name) {
  return std::ranges::any_of(names, [name](const auto& entry) {
    if constexpr (std::is_convertible_v<decltype(entry), const char*>) {
      return name == entry;
    } else {
      return name == entry.name;
    }
  });
}

// A name from the manifest, quoted and escaped as JSON, so that a message stays on one line
// whatever bytes the name holds.
std::string quotedName(std::string_view name) {
  return Json(std::string(name)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool fail(std::string* message, const std::string& text) {
  *message = text;
  return false;
}

// Parses one manifest record; |where| names it in messages.
bool parseRecord(const Json& item, const std::string& where, std::size_t* slot,
                 BusinessRecord* record, std::string* message) {
  if (!item.is_object()) return fail(message, where + ": must be an object");

  const auto slotField = item.find("slot");
  if (slotField == item.end() || !slotField->is_number_unsigned() ||
      slotField->get<std::uint64_t>() >= kRecordSlotCount) {
    return fail(message, where + ": \"slot\" must be a whole number from 0 to 127");
  }
  *slot = static_cast<std::size_t>(slotField->get<std::uint64_t>());
  const std::string named = where + " (slot " + std::to_string(*slot) + ")";

  const auto kind = item.find("kind");
  if (kind == item.end() || !kind->is_string() || (*kind != "native" && *kind != "apkService")) {
    return fail(message, named + ": \"kind\" must be \"native\" or \"apkService\"");
  }
  record->apkService = *kind == "apkService";
  record->active = true;
  if (const auto active = item.find("active"); active != item.end()) {
    if (!active->is_boolean()) return fail(message, named + ": \"active\" must be true or false");
    record->active = active->get<bool>();
  }
  if (const auto generation = item.find("generation"); generation != item.end()) {
    if (!generation->is_number_unsigned() || generation->get<std::uint64_t>() > 0xffffffffu) {
      return fail(message, named + ": \"generation\" must be a whole number from 0 to 4294967295");
    }
    record->generation = static_cast<std::uint32_t>(generation->get<std::uint64_t>());
  }

  const std::span<const StringField> strings = stringFieldsOf(record->apkService);
  const std::span<const ListFieldName> lists = listFieldsOf(record->apkService);
  const char* kindName = record->apkService ? "an APK service" : "a native";
  for (const auto& [name, value] : item.items()) {
    if (hasName(kCommonFields, name)) continue;
    if (!hasName(kAllRecordFields, name)) {
      return fail(message, named + ": unknown field " + quotedName(name));
    }
    if (!record->active) {
      return fail(message, named + ": an inactive record holds no " + quotedName(name));
    }
    if (!hasName(strings, name) && !hasName(lists, name)) {
      return fail(message,
                  named + ": " + quotedName(name) + " is not a field of " + kindName + " record");
    }
  }
  if (!record->active) return true;

  for (const StringField& field : strings) {
    const auto value = item.find(field.name);
    if (value == item.end()) continue;
    if (!value->is_string()) {
      return fail(message, named + ": \"" + field.name + "\" must be a string");
    }
    record->*field.field = value->get_ref<const std::string&>();
  }
  for (const ListFieldName& field : lists) {
    const auto value = item.find(field.name);
    if (value == item.end()) continue;
    if (!value->is_array()) {
      return fail(message, named + ": \"" + field.name + "\" must be a list of strings");
    }
    StringList& list = record->*field.field;
    for (const Json& entry : *value) {
      if (!entry.is_string()) {
        return fail(message, named + ": \"" + field.name + "\" must be a list of strings");
      }
      list.push_back(entry.get_ref<const std::string&>());
    }
  }
  return true;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2, minimum = 0x80, codePoint = lead & 0x1fu;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3, minimum = 0x800, codePoint = lead & 0x0fu;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3fu);
    }
    if (codePoint < minimum || codePoint > 0x10ffff ||
        (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

bool parseManifest(std::string_view text, std::vector<BusinessRecord>* slots,
                   std::string* message) {
  // Repeated object keys would otherwise be resolved silently, the last one winning.
  std::vector<std::set<std::string>> openObjects;
  std::string repeatedKey;
  const Json::parser_callback_t noteRepeatedKeys = [&](int, Json::parse_event_t event,
                                                       Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      openObjects.emplace_back();
    } else if (event == Json::parse_event_t::object_end && !openObjects.empty()) {
      openObjects.pop_back();
    } else if (event == Json::parse_event_t::key && !openObjects.empty() &&
               !openObjects.back().insert(parsed.get<std::string>()).second &&
               repeatedKey.empty()) {
      repeatedKey = parsed.get<std::string>();
    }
    return true;
  };
  const Json manifest = Json::parse(text.begin(), text.end(), noteRepeatedKeys, false);
  if (manifest.is_discarded()) return fail(message, "manifest is not valid JSON");
  if (!repeatedKey.empty()) {
    return fail(message,
                "manifest repeats the field " + quotedName(repeatedKey) + " in one object");
  }
  if (!manifest.is_object()) return fail(message, "manifest must be an object");
  for (const auto& [name, value] : manifest.items()) {
    if (name != "records")
      return fail(message, "manifest has an unknown field " + quotedName(name));
  }
  const auto records = manifest.find("records");
  if (records == manifest.end() || !records->is_array()) {
    return fail(message, "manifest must hold a \"records\" list");
  }

  slots->assign(kRecordSlotCount, BusinessRecord{});
  std::array<bool, kRecordSlotCount> named{};
  for (std::size_t i = 0; i < records->size(); ++i) {
    const std::string where = "manifest record " + std::to_string(i + 1);
    std::size_t slot = 0;
    BusinessRecord record;
    if (!parseRecord((*records)[i], where, &slot, &record, message)) return false;
    if (named[slot]) {
      return fail(message, where + ": slot " + std::to_string(slot) + " is named twice");
    }
    named[slot] = true;
    (*slots)[slot] = std::move(record);
  }
  return true;
}

std::string renderManifest(const std::vector<BusinessRecord>& slots, std::string* unrepresentable) {
  unrepresentable->clear();
  Json records = Json::array();
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    const BusinessRecord& record = slots[slot];
    if (record == BusinessRecord{}) continue;
    Json item = Json::object();
    item["slot"] = slot;
    item["active"] = record.active;
    item["kind"] = record.apkService ? "apkService" : "native";
    item["generation"] = record.generation;
    auto note = [&](const char* field, const std::string& value) {
      if (!isValidUtf8(value)) {
        *unrepresentable +=
            "slot " + std::to_string(slot) + ": \"" + field + "\" is not valid UTF-8\n";
      }
    };
    if (record.active) {
      for (const StringField& field : stringFieldsOf(record.apkService)) {
        note(field.name, record.*field.field);
        item[field.name] = record.*field.field;
      }
      for (const ListFieldName& field : listFieldsOf(record.apkService)) {
        for (const std::string& entry : record.*field.field) note(field.name, entry);
        item[field.name] = record.*field.field;
      }
    }
    records.push_back(std::move(item));
  }
  Json manifest = Json::object();
  manifest["records"] = std::move(records);
  return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace business
