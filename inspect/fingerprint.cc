#include "inspect/fingerprint.h"

#include <charconv>

namespace business {

void appendFramedField(std::string& accumulator, std::string_view field) {
  char digits[24];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), field.size());
  (void)error;  // 24 digits hold any size_t
  accumulator.append(digits, end);
  accumulator += ':';
  accumulator.append(field);
}

Sha256Digest recordFingerprint(const BusinessRecord& record) {
  std::string accumulator;
  accumulator.reserve(512);  // a full record frames to about 400 bytes
  for (const std::string* field :
       {&record.identifier, &record.nativeName, &record.nativePath, &record.apkName,
        &record.apkPackage, &record.apkServiceClass, &record.apkHex64, &record.apkHex32}) {
    appendFramedField(accumulator, *field);
  }
  appendFramedField(accumulator, std::to_string(record.generation));
  appendFramedField(accumulator, record.apkService ? "1" : "0");
  for (const std::string& argument : record.arguments) appendFramedField(accumulator, argument);
  for (const std::string& entry : record.environment) appendFramedField(accumulator, entry);
  return sha256(asBytes(accumulator));
}

}  // namespace business
