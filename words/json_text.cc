#include "words/json_text.h"

#include <algorithm>
#include <vector>

#include "common/utf8.h"

namespace business {
namespace {

constexpr char kReplacementCharacter[] = "\xef\xbf\xbd";  // U+FFFD in UTF-8

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// A name a path can write after a '.': letters, digits and '_', not beginning with a digit.
bool isPathIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (const char c : name) {
    const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_') return false;
  }
  return true;
}

}  // namespace

std::string quoteJson(std::string_view bytes, bool asciiOnly, bool* exact) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || (byte == 0x7f && asciiOnly)) {
          appendUnicodeEscape(out, byte);
        } else if (byte < 0x80) {
          out += static_cast<char>(byte);
        } else if (const std::size_t length = utf8SequenceLength(bytes, i); length == 0) {
          if (exact != nullptr) *exact = false;
          if (asciiOnly) {
            appendUnicodeEscape(out, 0xfffd);
          } else {
            out += kReplacementCharacter;
          }
        } else if (!asciiOnly) {
          out += bytes.substr(i, length);
          i += length - 1;
        } else {
          appendJsonCodePointEscape(out, decodeUtf8(bytes.substr(i, length)));
          i += length - 1;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string quoteJsonShortened(std::string_view bytes, std::size_t maxBytes) {
  if (bytes.size() <= maxBytes) return quoteJson(bytes, true);
  std::size_t cut = maxBytes;
  while (cut > 0 && isContinuation(static_cast<unsigned char>(bytes[cut]))) --cut;
  return quoteJson(bytes.substr(0, cut), true) + "...";
}

std::string quoteJsonElided(std::string_view bytes, std::size_t maxShown, std::size_t head,
                            std::size_t tail) {
  // The escaped text one character at a time, so that a cut never splits one.
  std::vector<std::string> pieces;
  std::size_t total = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = std::max<std::size_t>(utf8SequenceLength(bytes, i), 1);
    const std::string quoted = quoteJson(bytes.substr(i, length), true);
    pieces.push_back(quoted.substr(1, quoted.size() - 2));
    total += pieces.back().size();
    i += length;
  }
  std::string out = "\"";
  if (total <= maxShown) {
    for (const std::string& piece : pieces) out += piece;
    return out + '"';
  }
  std::size_t first = 0;
  for (std::size_t shown = 0; first < pieces.size() && shown + pieces[first].size() <= head;
       ++first) {
    shown += pieces[first].size();
    out += pieces[first];
  }
  std::size_t last = pieces.size();
  for (std::size_t shown = 0; last > first && shown + pieces[last - 1].size() <= tail; --last) {
    shown += pieces[last - 1].size();
  }
  out += "...";
  for (std::size_t i = last; i < pieces.size(); ++i) out += pieces[i];
  out += "\" (";
  out += std::to_string(bytes.size());
  out += " bytes)";
  return out;
}

void appendJsonPathName(std::string& path, std::string_view name) {
  if (!isPathIdentifier(name)) {
    path += '[';
    path += quoteJson(name, true);
    path += ']';
    return;
  }
  if (!path.empty()) path += '.';
  path += name;
}

void appendJsonPathIndex(std::string& path, std::size_t index) {
  path += '[';
  path += std::to_string(index);
  path += ']';
}

void appendUnicodeEscape(std::string& out, std::uint32_t unit) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xf];
}

void appendJsonCodePointEscape(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x10000) {
    appendUnicodeEscape(out, codePoint);
    return;
  }
  appendUnicodeEscape(out, 0xd800 + ((codePoint - 0x10000) >> 10));
  appendUnicodeEscape(out, 0xdc00 + ((codePoint - 0x10000) & 0x3ff));
}

}  // namespace business
