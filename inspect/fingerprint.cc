#include "inspect/fingerprint.h"

#include <array>
#include <charconv>
#include <cstring>

namespace business {
namespace {

// Room for the decimal digits of any size_t and the colon.
using FramePrefix = std::array<char, 24>;

// Writes the framing that goes before a field of |size| bytes, its decimal length and ":", at
// |out|, and returns its end. Nearly every length has one to three digits.
char* writeFramePrefix(std::size_t size, char* out) {
  if (size < 10) {
    *out++ = static_cast<char>('0' + size);
  } else if (size < 100) {
    *out++ = static_cast<char>('0' + size / 10);
    *out++ = static_cast<char>('0' + size % 10);
  } else if (size < 1000) {
    *out++ = static_cast<char>('0' + size / 100);
    *out++ = static_cast<char>('0' + size / 10 % 10);
    *out++ = static_cast<char>('0' + size % 10);
  } else {
    out = std::to_chars(out, out + sizeof(FramePrefix) - 1, size).ptr;  // 23 digits hold any size_t
  }
  *out++ = ':';
  return out;
}

// Frames fields into one buffer, which any valid record fits (at most about 750 framed bytes),
// so that the hash gets the whole accumulator in one update. A record made by hand may be
// larger: the buffer then goes to the hash whenever it is full, and a field longer than the
// buffer goes to it directly.
class FramedFieldHasher {
 public:
  void add(std::string_view field) {
    if (field.size() + sizeof(FramePrefix) > static_cast<std::size_t>(end() - out_)) {
      addToFullBuffer(field);
      return;
    }
    out_ = writeFramePrefix(field.size(), out_);
    if (!field.empty()) std::memcpy(out_, field.data(), field.size());
    out_ += field.size();
  }

  Sha256Digest finish() {
    flush();
    return hasher_.finish();
  }

 private:
  const char* end() const { return buffer_.data() + buffer_.size(); }

  void addToFullBuffer(std::string_view field) {
    flush();
    out_ = writeFramePrefix(field.size(), out_);
    if (field.size() > static_cast<std::size_t>(end() - out_)) {
      flush();
      hasher_.update(field);
      return;
    }
    std::memcpy(out_, field.data(), field.size());
    out_ += field.size();
  }

  void flush() {
    hasher_.update(
        std::string_view(buffer_.data(), static_cast<std::size_t>(out_ - buffer_.data())));
    out_ = buffer_.data();
  }

  Sha256Hasher hasher_;
  std::array<char, 1024> buffer_;  // not zeroed: only the bytes written are read
  char* out_ = buffer_.data();
};

}  // namespace

void appendFramedField(std::string& accumulator, std::string_view field) {
  FramePrefix prefix;
  const char* end = writeFramePrefix(field.size(), prefix.data());
  accumulator.append(prefix.data(), static_cast<std::size_t>(end - prefix.data()));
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
