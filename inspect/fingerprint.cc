#include "inspect/fingerprint.h"

#include <array>
#include <charconv>
#include <cstring>

namespace business {
namespace {

// Room for the decimal digits of any size_t and the colon.
using FramePrefix = std::array<char, 24>;

// The framing that goes before a field of |size| bytes: its decimal length and ":".
std::string_view framePrefix(std::size_t size, FramePrefix& buffer) {
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size() - 1, size);
  (void)error;  // 23 digits hold any size_t
  *end = ':';
  return {buffer.data(), static_cast<std::size_t>(end + 1 - buffer.data())};
}

// Hashes framed fields as they come. Most fields are a few bytes long, so they are gathered in a
// small buffer, which a whole record usually fits, and handed to the hash a buffer at a time.
class FramedFieldHasher {
 public:
  void add(std::string_view field) {
    FramePrefix prefix;
    put(framePrefix(field.size(), prefix));
    put(field);
  }

  Sha256Digest finish() {
    flush();
    return hasher_.finish();
  }

 private:
  void put(std::string_view bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      flush();
      if (bytes.size() > buffer_.size()) {
        hasher_.update(bytes);
        return;
      }
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  void flush() {
    hasher_.update(std::string_view(buffer_.data(), used_));
    used_ = 0;
  }

  Sha256Hasher hasher_;
  std::array<char, 512> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

void appendFramedField(std::string& accumulator, std::string_view field) {
  FramePrefix prefix;
  accumulator.append(framePrefix(field.size(), prefix));
  accumulator.append(field);
}

// The framed fields go to the hash in the order in which appendFramedField would build the
// accumulator, so the digest is the same without one.
Sha256Digest recordFingerprint(const BusinessRecord& record) {
  FramedFieldHasher hasher;
  for (const RecordString* field :
       {&record.identifier, &record.nativeName, &record.nativePath, &record.apkName,
        &record.apkPackage, &record.apkServiceClass, &record.apkHex64, &record.apkHex32}) {
    hasher.add(*field);
  }
  char generation[10];  // 4294967295
  const auto [end, error] =
      std::to_chars(std::begin(generation), std::end(generation), record.generation);
  (void)error;
  hasher.add(std::string_view(generation, static_cast<std::size_t>(end - generation)));
  hasher.add(record.apkService ? "1" : "0");
  for (const RecordString& argument : record.arguments) hasher.add(argument);
  for (const RecordString& entry : record.environment) hasher.add(entry);
  return hasher.finish();
}

}  // namespace business
