#include "validation/record_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/error_text.h"
#include "validation/rule_walk.h"

namespace business {
namespace {

constexpr bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// The rules' byte sets, one bit each, looked up by byte: testing a string's bytes is then one
// load and one test a byte, where the comparisons took several. Both validation passes test
// every byte of the names and paths of every record.
enum ByteSet : std::uint8_t {
  kServiceClassBytes = 1,  // letters, digits, "$", "_" and "."
  kLowerHexBytes = 2,      // 0-9 and a-f
};

constexpr std::array<std::uint8_t, 256> makeByteSets() {
  std::array<std::uint8_t, 256> sets{};
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool alphanumeric = isLetter(c) || isDigit(c);
    std::uint8_t set = 0;
    if (alphanumeric || c == '$' || c == '_' || c == '.') set |= kServiceClassBytes;
    if (isDigit(c) || (c >= 'a' && c <= 'f')) set |= kLowerHexBytes;
    sets[static_cast<std::size_t>(byte)] = set;
  }
  return sets;
}
constexpr std::array<std::uint8_t, 256> kByteSets = makeByteSets();

// Whether every byte of |value| is in |set|. The loop stops at the first byte outside it,
// which also keeps the compiler from vectorising it: table lookups vectorised one lane at a
// time cost twice the scalar loop.
bool allBytesIn(std::string_view value, ByteSet set) {
  for (const char c : value) {
    if ((kByteSets[static_cast<unsigned char>(c)] & set) == 0) return false;
  }
  return true;
}

// The names and paths of every record, which both validation passes test byte by byte, are
// tested sixteen bytes at a time, with the compiler's portable vectors (SSE2 on x86-64, NEON
// on ARM, plain code where the target has neither).
using ByteVector = std::uint8_t __attribute__((vector_size(16)));

// Whether each of the 16 bytes at |bytes| is a name token's (a letter, a digit, "+", "-", "."
// or "_") or, when |slash|, "/".
bool isNameTokenPiece(const char* bytes, bool slash) {
  ByteVector v;
  std::memcpy(&v, bytes, sizeof v);
  const ByteVector folded = v | 0x20;  // upper case letters to lower, nothing else to a letter
  auto in =
      ((folded - 'a') < 26) | ((v - '0') < 10) | (v == '+') | (v == '-') | (v == '.') | (v == '_');
  if (slash) in |= (v == '/');
  std::uint64_t lanes[2];
  static_assert(sizeof in == sizeof lanes);
  std::memcpy(lanes, &in, sizeof lanes);
  return (lanes[0] & lanes[1]) == ~std::uint64_t{0};
}

// Whether every byte of |value| is a name token's or, when |slash|, "/": in pieces of 16 bytes,
// the last one ending with the string (it may overlap the one before), or, for a shorter
// string, its bytes padded with a name token's.
bool allNameTokenBytes(std::string_view value, bool slash) {
  constexpr std::size_t kPiece = sizeof(ByteVector);
  const std::size_t size = value.size();
  if (size < kPiece) {
    char padded[kPiece];
    std::memset(padded, 'a', sizeof padded);
    if (size != 0) std::memcpy(padded, value.data(), size);
    return isNameTokenPiece(padded, slash);
  }
  for (std::size_t at = 0; at + kPiece <= size; at += kPiece) {
    if (!isNameTokenPiece(value.data() + at, slash)) return false;
  }
  return size % kPiece == 0 || isNameTokenPiece(value.data() + size - kPiece, slash);
}

// True for an empty value, so callers that must refuse one check the length themselves.
template <typename Predicate>
bool allOf(std::string_view value, Predicate predicate) {
  return std::all_of(value.begin(), value.end(), predicate);
}

// Calls |visit| on each piece of |value| between |separator| bytes; stops at the first false.
template <typename Visit>
bool eachSegment(std::string_view value, char separator, Visit visit) {
  // Empty pieces are visited too: "a..b" split at "." gives "a", "" and "b", and an empty value
  // gives one empty piece. Visitors rely on this to refuse doubled separators.
  for (;;) {
    const std::size_t end = value.find(separator);
    if (!visit(value.substr(0, end))) return false;
    if (end == std::string_view::npos) return true;
    value.remove_prefix(end + 1);
  }
}

// Writes |list| in the area encoding to |sink|, which takes a 2-byte length or count
// (writeLength) and entry bytes (writeBytes). More than 64 entries fails before anything is
// written; an entry longer than 255 bytes or holding a NUL fails when it is reached.
template <typename Sink>
bool writeStringList(const StringList& list, Sink& sink) {
  if (list.size() > kMaxListEntries) return false;
  sink.start();
  sink.writeLength(list.size());
  for (const RecordString& entry : list) {
    if (entry.size() > kMaxListEntryLength || entry.find('\0') != std::string::npos) {
      return false;
    }
    sink.writeLength(entry.size());
    sink.writeBytes(entry);
  }
  return true;
}

struct ByteSink {
  Bytes* out;
  void start() { out->clear(); }
  // High byte first. The list {"ab", "c"} becomes 00 02, 00 02 61 62, 00 01 63: nine bytes. Two
  // bytes are enough because counts stop at 64 and entry lengths at 255.
  void writeLength(std::size_t value) {
    out->push_back(static_cast<std::uint8_t>(value >> 8));
    out->push_back(static_cast<std::uint8_t>(value & 0xff));
  }
  void writeBytes(std::string_view bytes) { out->insert(out->end(), bytes.begin(), bytes.end()); }
};

// Counts what ByteSink would write: validation needs only the encoded size.
struct SizeSink {
  std::size_t size = 0;
  void start() { size = 0; }
  void writeLength(std::size_t) { size += 2; }
  void writeBytes(std::string_view bytes) { size += bytes.size(); }
};

// Stops the rule walk at the first broken rule and keeps its step.
struct FirstBrokenStep {
  RecordRuleStep step = RecordRuleStep::None;
  bool broken(const BrokenRule& violation) {
    step = violation.step;
    // False ends the walk, so a later violation can't overwrite the step. When nothing is broken
    // the step keeps its default and means nothing.
    return false;
  }
};

}  // namespace

bool isNameToken(std::string_view value) {
  if (value.empty() || value.size() > 31) return false;
  if (value == "." || value == "..") return false;
  return allNameTokenBytes(value, false);
}

bool isPackageName(std::string_view value) {
  if (value.empty() || value.size() > 31) return false;
  if (value.front() == '.' || value.back() == '.') return false;
  std::size_t segments = 0;
  const bool segmentsValid = eachSegment(value, '.', [&segments](std::string_view segment) {
    ++segments;
    // The empty test must come first, because front() on an empty view is undefined.
    return !segment.empty() && isLowerLetter(segment.front()) &&
           allOf(segment, [](char c) { return isLowerLetter(c) || isDigit(c) || c == '_'; });
  });
  return segmentsValid && segments >= 3;
}

// Every byte a name token's or "/" (so no backslash), then the segments between the slashes
// name tokens as to their length and the two refused values: the same verdict as testing each
// segment as a name token, in one pass over the bytes.
bool isRelativePath(std::string_view value) {
  if (value.empty() || value.size() > 127) return false;
  if (value.front() == '/' || value.back() == '/') return false;
  if (!allNameTokenBytes(value, true)) return false;
  return eachSegment(value, '/', [](std::string_view segment) {
    return !segment.empty() && segment.size() <= 31 && segment != "." && segment != "..";
  });
}

bool isServiceClassName(std::string_view value) {
  if (value.size() < 2 || value.size() > 127 || value.front() != '.') return false;
  return allBytesIn(value.substr(1), kServiceClassBytes);
}

bool isEnvironmentEntry(std::string_view value) {
  if (value.empty() || value.size() > kMaxListEntryLength) return false;
  if (value.find('\0') != std::string_view::npos) return false;
  // Only the first "=" matters: "A=b=c" and "A=" pass, while "=b" fails.
  const std::size_t equals = value.find('=');
  return equals != std::string_view::npos && equals != 0;
}

bool isLowerHex(std::string_view value, std::size_t length) {
  return value.size() == length && allBytesIn(value, kLowerHexBytes);
}

bool encodeStringList(const StringList& list, Bytes* out) {
  ByteSink sink{out};
  return writeStringList(list, sink);
}

// Sets |size| only on success. An empty list takes 2 bytes for its count, and {"A=1"} takes 2 + 2
// + 3 = 7.
bool rule_walk::encodedListSize(const StringList& list, std::size_t* size) {
  SizeSink sink;
  if (!writeStringList(list, sink)) return false;
  *size = sink.size;
  return true;
}

// Must keep the same entry limits as writeStringList. If it were looser, the walk would pass an
// entry that the encoding refuses, and the capacity test, which needs both sizes, would be skipped
// without a violation.
bool rule_walk::isEncodableEntry(std::string_view entry) {
  return entry.size() <= kMaxListEntryLength && entry.find('\0') == std::string_view::npos;
}

std::string_view ruleStepMessage(RecordRuleStep step) {
  switch (step) {
    case RecordRuleStep::Identifier:
      return kIdentifierInvalid;
    case RecordRuleStep::NativeIdentity:
      return kNativeIdentityInvalid;
    case RecordRuleStep::NativeEnvironment:
      return kEnvironmentEntryInvalid;
    case RecordRuleStep::NativeCapacity:
      return kNativeCapacityExceeded;
    case RecordRuleStep::ApkServiceIdentity:
      return kApkServiceIdentityInvalid;
    case RecordRuleStep::ApkServiceCapacity:
      return kApkServiceCapacityExceeded;
    case RecordRuleStep::None:
    case RecordRuleStep::InactiveRecord:
      break;
  }
  return {};
}

RecordRuleStep findBrokenRule(const BusinessRecord& record) {
  FirstBrokenStep first;
  walkRecordRules(record, first);
  return first.step;
}

bool validateBusinessRecord(const BusinessRecord& record, std::string* errorText) {
  const RecordRuleStep broken = findBrokenRule(record);
  if (broken == RecordRuleStep::None) return true;
  setErrorText(errorText, ruleStepMessage(broken));
  return false;
}

}  // namespace business
