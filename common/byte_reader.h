#pragma once

// ByteReader and ByteWriter: the one bounds-checked way this project reads and writes binary
// layouts, so that no parser does its own pointer arithmetic.

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace business {

// The order of an integer's bytes. This project's own formats are big-endian; a file made
// elsewhere, such as a program file, may be either.
enum class ByteOrder : std::uint8_t { Big, Little };

// BasicByteReader walks a view of untrusted bytes. Every read checks the remaining length first
// and advances only on success; on failure the reader and the output are left unchanged. Integers
// are read in |Order|. The order is a template parameter rather than a member so that the
// big-endian reads of slot decoding, which makes dozens of them, compile to what they would be
// without the choice.
template <ByteOrder Order>
class BasicByteReader {
 public:
  explicit BasicByteReader(ByteView data) : data_(data) {}

  bool readU8(std::uint8_t* out) { return readInteger(out); }
  bool readU16(std::uint16_t* out) { return readInteger(out); }
  bool readU32(std::uint32_t* out) { return readInteger(out); }
  bool readU64(std::uint64_t* out) { return readInteger(out); }
  // readBytes sets |out| to the next |count| bytes, without copying.
  bool readBytes(std::size_t count, ByteView* out);
  bool skip(std::size_t count);

  std::size_t remaining() const { return data_.size(); }
  bool empty() const { return data_.empty(); }

 private:
  template <typename Integer>
  bool readInteger(Integer* out);

  ByteView data_;
};

// The reader of this project's own formats.
using ByteReader = BasicByteReader<ByteOrder::Big>;

// sliceAt sets |out| to |width| bytes at |offset| of |data|; false when they do not all lie
// inside |data|. Fixed layouts read their fields through it instead of pointer arithmetic.
bool sliceAt(ByteView data, std::size_t offset, std::size_t width, ByteView* out);

// The reads are defined here so that they inline: a slot's decoding makes dozens of them.

template <ByteOrder Order>
bool BasicByteReader<Order>::readBytes(std::size_t count, ByteView* out) {
  if (count > data_.size()) return false;
  *out = data_.first(count);
  data_ = data_.subspan(count);
  return true;
}

template <ByteOrder Order>
bool BasicByteReader<Order>::skip(std::size_t count) {
  ByteView ignored;
  return readBytes(count, &ignored);
}

template <ByteOrder Order>
template <typename Integer>
bool BasicByteReader<Order>::readInteger(Integer* out) {
  ByteView bytes;
  if (!readBytes(sizeof(Integer), &bytes)) return false;
  Integer value = 0;
  if constexpr (Order == ByteOrder::Big) {
    for (std::uint8_t byte : bytes) value = static_cast<Integer>((value << 8) | byte);
  } else {
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) {
      value = static_cast<Integer>((value << 8) | *byte);
    }
  }
  *out = value;
  return true;
}

inline bool sliceAt(ByteView data, std::size_t offset, std::size_t width, ByteView* out) {
  if (offset > data.size() || width > data.size() - offset) return false;
  *out = data.subspan(offset, width);
  return true;
}

// ByteWriter fills a fixed-size buffer from its start. Like ByteReader, a write that does not fit
// fails and changes nothing.
class ByteWriter {
 public:
  explicit ByteWriter(MutableByteView data) : data_(data) {}

  bool writeU8(std::uint8_t value);
  bool writeU16(std::uint16_t value);
  bool writeU32(std::uint32_t value);
  bool writeBytes(ByteView bytes);
  bool writeZeros(std::size_t count);

  std::size_t written() const { return written_; }
  std::size_t remaining() const { return data_.size() - written_; }

 private:
  MutableByteView data_;
  std::size_t written_ = 0;
};

}  // namespace business
