/*
 * Measures and decodes single UTF-8 sequences. utf8SequenceLength does all the checking and
 * decodeUtf8 none, so callers measure first and pass on exactly the bytes measured.
 */
#include "common/utf8.h"

namespace business {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  // |at| must be below text.size(), as this byte is read unchecked.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xbf;
  // 0xc0 and 0xc1 could only start overlong forms, so they end in the 0 below, as stray
  // continuation bytes do.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) secondLow = 0xa0;   // overlong below U+0800
    if (lead == 0xed) secondHigh = 0x9f;  // surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) secondLow = 0x90;   // overlong below U+10000
    if (lead == 0xf4) secondHigh = 0x8f;  // above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(1) < secondLow || byte(1) > secondHigh) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!isContinuation(byte(i))) return 0;
  }
  return length;
}

std::uint32_t decodeUtf8(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  // The mask drops the length bits of the lead: for E2 82 AC it is 0x0f, leaving 0x2; the next
  // bytes make that 0x82, then 0x20AC.
  std::uint32_t codePoint = lead & (0x7fu >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3fu);
  }
  return codePoint;
}

}  // namespace business
