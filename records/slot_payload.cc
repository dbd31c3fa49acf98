#include "records/slot_payload.h"

#include <algorithm>
#include <cstring>

#include "common/byte_reader.h"
#include "validation/record_rules.h"

namespace business {
namespace {

struct PlaintextHeader {
  std::uint8_t kind = 0;
  std::uint8_t active = 0;
  std::uint8_t apkServiceFlag = 0;
  std::uint8_t reserved = 0;
  std::uint32_t generation = 0;
};

// Reads in stored order, 4 single bytes and a 4-byte integer, which uses up the 8 header bytes.
// The values are not judged here.
bool readPlaintextHeader(SlotPlaintextView plaintext, PlaintextHeader* header) {
  ByteReader reader(plaintext);
  return reader.readU8(&header->kind) && reader.readU8(&header->active) &&
         reader.readU8(&header->apkServiceFlag) && reader.readU8(&header->reserved) &&
         reader.readU32(&header->generation);
}

bool isValidPlaintextHeader(const PlaintextHeader& header) {
  const bool knownKind = header.kind == static_cast<std::uint8_t>(BusinessRecordKind::Native) ||
                         header.kind == static_cast<std::uint8_t>(BusinessRecordKind::ApkService);
  // The flag repeats the kind and must agree with it: kind 1 needs flag 0, kind 2 needs flag 1.
  return knownKind && header.active <= 1 && header.reserved == 0 &&
         header.apkServiceFlag == header.kind - 1;
}

// Copies decoded text into |value|: into the arena of the record's file when it has one, else
// into bytes of the string's own.
void copyText(std::string_view text, RecordArena* arena, RecordString* value) {
  if (arena != nullptr) {
    arena->copyInto(text, value);
  } else {
    *value = text;
  }
}

// A text field: the text, a NUL, and zeros to the end of the field.
bool decodeTextField(ByteView plaintext, const TextField& field, RecordArena* arena,
                     RecordString* value) {
  ByteView bytes;
  if (!sliceAt(plaintext, field.offset, field.width, &bytes)) return false;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), 0, bytes.size()));
  if (nul == nullptr) return false;
  const std::size_t length = static_cast<std::size_t>(nul - bytes.data());
  // OR-ing the padding, rather than stopping at its first non-zero byte, lets the compiler
  // vectorise the check; the padding is at most 128 bytes.
  std::uint8_t padding = 0;
  for (std::uint8_t byte : bytes.subspan(length)) padding |= byte;
  if (padding != 0) return false;
  copyText(asText(bytes.first(length)), arena, value);
  return true;
}

bool decodeTextFields(ByteView plaintext, const PayloadLayout& layout, BusinessRecord* record) {
  return std::all_of(
      layout.textFields.begin(), layout.textFields.end(), [&](const TextField& field) {
        return decodeTextField(plaintext, field, record->arena(), &(record->*field.field));
      });
}

// decodeStringList, into |arena| when there is one: the entries then borrow from it.
bool decodeStringListInto(ByteView area, RecordArena* arena, StringList* list) {
  ByteReader reader(area);
  std::uint16_t count = 0;
  if (!reader.readU16(&count) || count > kMaxListEntries) return false;
  RecordString* entries = nullptr;
  if (arena != nullptr) {
    entries = arena->makeList(count, list);
  } else {
    list->clear();
    list->reserve(count);
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t length = 0;
    ByteView entry;
    if (!reader.readU16(&length) || !reader.readBytes(length, &entry)) return false;
    if (entries != nullptr) {
      arena->copyInto(asText(entry), entries + i);
    } else {
      list->emplace_back(asText(entry));
    }
  }
  return reader.empty();
}

// Reads every area length, checks them together against the capacity, then decodes the
// areas, which follow one another from the layout's area offset.
bool decodeListAreas(ByteView plaintext, const PayloadLayout& layout, BusinessRecord* record) {
  std::size_t lengths[2] = {};
  if (layout.lists.size() > std::size(lengths)) return false;
  std::size_t total = 0;
  for (std::size_t i = 0; i < layout.lists.size(); ++i) {
    ByteView lengthField;
    std::uint16_t length = 0;
    if (!sliceAt(plaintext, layout.lists[i].lengthOffset, 2, &lengthField) ||
        !ByteReader(lengthField).readU16(&length) || length < kEmptyListAreaSize) {
      return false;
    }
    lengths[i] = length;
    total += length;
  }
  if (total > layout.listCapacity) return false;

  std::size_t offset = layout.listAreaOffset;
  for (std::size_t i = 0; i < layout.lists.size(); ++i) {
    ByteView area;
    if (!sliceAt(plaintext, offset, lengths[i], &area) ||
        !decodeStringListInto(area, record->arena(), &(record->*layout.lists[i].field))) {
      return false;
    }
    offset += lengths[i];
  }
  return true;
}

// Empties |record| in place, as assigning a default record would, but keeping its arena: the
// loader hands a fresh record, and building and moving in a default one for every slot would
// be wasted work.
void resetRecord(BusinessRecord* record) {
  // Every field has to be reset here, because a layout fills only its own: a native slot never
  // writes the APK fields, so an old value would survive in them.
  record->active = false;
  record->generation = 0;
  record->apkService = false;
  for (RecordString* field :
       {&record->identifier, &record->nativeName, &record->nativePath, &record->apkName,
        &record->apkPackage, &record->apkServiceClass, &record->apkHex64, &record->apkHex32}) {
    field->clear();
  }
  record->arguments.clear();
  record->environment.clear();
}

}  // namespace

bool decodeStringList(ByteView area, StringList* list) {
  return decodeStringListInto(area, nullptr, list);
}

RecordLoadFacts readSlotPayload(SlotPlaintextView plaintext, BusinessRecord& record) {
  RecordLoadFacts facts;
  PlaintextHeader header;
  if (!readPlaintextHeader(plaintext, &header) || !isValidPlaintextHeader(header)) {
    facts.step = RecordLoadStep::SlotPlaintextHeader;
    return facts;
  }
  resetRecord(&record);
  record.generation = header.generation;
  record.active = header.active == 1;
  record.apkService = header.kind == static_cast<std::uint8_t>(BusinessRecordKind::ApkService);
  if (!record.active) return facts;

  const PayloadLayout& layout = payloadLayoutFor(record.apkService);
  facts.apkService = record.apkService;
  if (!decodeTextFields(plaintext, layout, &record)) {
    facts.step = RecordLoadStep::SlotPayload;
    facts.textField = true;
  } else if (!decodeListAreas(plaintext, layout, &record)) {
    facts.step = RecordLoadStep::SlotPayload;
  } else if (const RecordRuleStep broken = findBrokenRule(record); broken != RecordRuleStep::None) {
    facts.step = RecordLoadStep::RecordRule;
    facts.failedRule = broken;
  }
  return facts;
}

bool decodeSlotPayload(SlotPlaintextView plaintext, BusinessRecord* record,
                       std::string* errorText) {
  const RecordLoadFacts facts = readSlotPayload(plaintext, *record);
  writeRecordLoadMessage(facts, errorText);
  return !facts.failed();
}

}  // namespace business
