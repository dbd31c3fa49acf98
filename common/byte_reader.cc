/*
 * Implements the writes of ByteWriter. Integers are laid out in a local array and handed to
 * writeBytes, whose single bounds check makes each of them land whole or not at all.
 */
#include "common/byte_reader.h"

#include <algorithm>

namespace business {
namespace {

template <typename Integer>
bool writeBigEndian(ByteWriter& writer, Integer value) {
  std::uint8_t bytes[sizeof(Integer)];
  for (std::size_t i = 0; i < sizeof(Integer); ++i) {
    // The highest byte goes first: for the 16-bit value 0x1234, i = 0 shifts by 8 and stores 0x12,
    // then i = 1 stores 0x34.
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * (sizeof(Integer) - 1 - i)));
  }
  return writer.writeBytes(bytes);
}

}  // namespace

bool ByteWriter::writeU8(std::uint8_t value) { return writeBigEndian(*this, value); }
bool ByteWriter::writeU16(std::uint16_t value) { return writeBigEndian(*this, value); }
bool ByteWriter::writeU32(std::uint32_t value) { return writeBigEndian(*this, value); }

bool ByteWriter::writeBytes(ByteView bytes) {
  // Comparing with the space left avoids a sum of written_ and the size, which could wrap.
  if (bytes.size() > remaining()) return false;
  std::copy(bytes.begin(), bytes.end(), data_.begin() + static_cast<std::ptrdiff_t>(written_));
  written_ += bytes.size();
  return true;
}

bool ByteWriter::writeZeros(std::size_t count) {
  if (count > remaining()) return false;
  std::fill_n(data_.begin() + static_cast<std::ptrdiff_t>(written_), count, std::uint8_t{0});
  written_ += count;
  return true;
}

}  // namespace business
