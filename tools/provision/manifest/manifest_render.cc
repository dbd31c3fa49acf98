// renderManifest (manifest.h): records written as the manifest that reads back to them, laid out
// as a JSON writer with an indent of two spaces lays it out.

#include "model/record_fields.h"
#include "tools/provision/manifest/manifest.h"
#include "words/json_text.h"

namespace business {
namespace {

// Writes lines as a JSON writer with an indent of two spaces does.
class ManifestWriter {
 public:
  explicit ManifestWriter(std::vector<std::string>* unrepresentable)
      : unrepresentable_(unrepresentable) {}

  void openRecord(std::size_t slot, const BusinessRecord& record) {
    slot_ = slot;
    out_ += firstRecord_ ? "\n    {" : ",\n    {";
    firstRecord_ = false;
    firstField_ = true;
    field("slot", std::to_string(slot));
    field("active", record.active ? "true" : "false");
    field("kind", record.apkService ? "\"apkService\"" : "\"native\"");
    field("generation", std::to_string(record.generation));
  }
  void closeRecord() { out_ += "\n    }"; }

  void stringField(const char* name, std::string_view value) { field(name, quoted(name, value)); }
  void listField(const char* name, const StringList& list) {
    if (list.empty()) {
      field(name, "[]");
      return;
    }
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      text += i == 0 ? "\n        " : ",\n        ";
      text += quoted(name, list[i]);
    }
    field(name, text + "\n      ]");
  }

  std::string finish() {
    return "{\n  \"records\": [" + out_ + (firstRecord_ ? "]\n}\n" : "\n  ]\n}\n");
  }

 private:
  void field(const char* name, const std::string& value) {
    out_ += firstField_ ? "\n      \"" : ",\n      \"";
    firstField_ = false;
    out_ += name;
    out_ += "\": ";
    out_ += value;
  }
  std::string quoted(const char* name, std::string_view value) {
    bool exact = true;
    std::string text = quoteJson(value, false, &exact);
    if (!exact) {
      unrepresentable_->push_back("slot " + std::to_string(slot_) + ": \"" + name +
                                  "\" is not valid UTF-8");
    }
    return text;
  }

  std::vector<std::string>* unrepresentable_;
  std::string out_;
  std::size_t slot_ = 0;
  bool firstRecord_ = true;
  bool firstField_ = true;
};

}  // namespace

std::string renderManifest(const std::vector<BusinessRecord>& slots,
                           std::vector<std::string>* unrepresentable) {
  unrepresentable->clear();
  ManifestWriter writer(unrepresentable);
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    const BusinessRecord& record = slots[slot];
    if (record == BusinessRecord{}) continue;
    writer.openRecord(slot, record);
    // An active record shows every field of its kind. A store's inactive records hold nothing
    // more; a manifest's may, until it is checked, and show what they hold.
    const auto shows = [&record](RecordFieldKind kind, bool empty) {
      return record.active ? isFieldOfKind(kind, record.apkService) : !empty;
    };
    for (const RecordTextField& field : kRecordTextFields) {
      const RecordString& value = record.*field.member;
      if (shows(field.kind, value.empty())) writer.stringField(field.name, value);
    }
    for (const RecordListField& field : kRecordListFields) {
      const StringList& list = record.*field.member;
      if (shows(field.kind, list.empty())) writer.listField(field.name, list);
    }
    writer.closeRecord();
  }
  return writer.finish();
}

}  // namespace business
