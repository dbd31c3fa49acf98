// ByteReader and ByteWriter: integers in either byte order, and failed reads and writes that
// change nothing.

#include "common/byte_reader.h"

#include <gtest/gtest.h>

#include <optional>

namespace business {
namespace {

TEST(ByteReaderTest, ReadsBigEndianIntegersAndAdvances) {
  // All bytes differ, so a wrong byte order or a wrong step shows up in the values.
  const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xff};
  ByteReader reader(data);
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  ByteView rest;
  ASSERT_TRUE(reader.readU8(&u8));
  ASSERT_TRUE(reader.readU16(&u16));
  ASSERT_TRUE(reader.readU32(&u32));
  EXPECT_EQ(u8, 0x01);
  EXPECT_EQ(u16, 0x0203);
  EXPECT_EQ(u32, 0x04050607u);
  ASSERT_TRUE(reader.readBytes(1, &rest));
  EXPECT_EQ(rest[0], 0xff);
  EXPECT_TRUE(reader.empty());
}

TEST(ByteReaderTest, FailedReadChangesNeitherReaderNorOutput) {
  const std::uint8_t data[] = {0xab, 0xcd, 0xef};
  ByteReader reader(data);
  // A non-zero start value reveals a failed read that clears its output.
  std::uint32_t u32 = 7;
  EXPECT_FALSE(reader.readU32(&u32));
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(reader.remaining(), 3u);
  EXPECT_FALSE(reader.skip(4));
  std::uint16_t u16 = 0;
  // Getting the first two bytes proves that neither the failed read nor the failed skip moved the
  // reader.
  ASSERT_TRUE(reader.readU16(&u16));
  EXPECT_EQ(u16, 0xabcd);
}

// readAs reads one integer of |width| bytes from the start of |data| in |Order|; nullopt when the
// read fails, which must then leave the reader as it was.
template <ByteOrder Order>
std::optional<std::uint64_t> readAs(ByteView data, std::size_t width) {
  BasicByteReader<Order> reader(data);
  bool ok = false;
  std::uint64_t value = 0;
  if (width == 1) {
    std::uint8_t u8 = 0;
    ok = reader.readU8(&u8);
    value = u8;
  } else if (width == 2) {
    std::uint16_t u16 = 0;
    ok = reader.readU16(&u16);
    value = u16;
  } else if (width == 4) {
    std::uint32_t u32 = 0;
    ok = reader.readU32(&u32);
    value = u32;
  } else {
    ok = reader.readU64(&value);
  }
  EXPECT_EQ(reader.remaining(), ok ? data.size() - width : data.size());
  if (!ok) return std::nullopt;
  return value;
}

// The bytes' high bits, in the first and the last, catch a read that sign-extends or takes its
// bytes from the wrong end.
TEST(ByteReaderTest, ReadsIntegersInEitherByteOrder) {
  const std::uint8_t data[] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xf8};
  const struct {
    std::size_t width;
    std::uint64_t big;
    std::uint64_t little;
  } kReads[] = {
      {1, 0x81, 0x81},
      {2, 0x8102, 0x0281},
      {4, 0x81020304, 0x04030281},
      {8, 0x81020304050607f8, 0xf807060504030281},
  };
  for (const auto& r : kReads) {
    SCOPED_TRACE(r.width);
    EXPECT_EQ(readAs<ByteOrder::Big>(data, r.width), r.big);
    EXPECT_EQ(readAs<ByteOrder::Little>(data, r.width), r.little);
    // One byte short of the integer.
    const ByteView shorter = ByteView(data).first(r.width - 1);
    EXPECT_EQ(readAs<ByteOrder::Big>(shorter, r.width), std::nullopt);
    EXPECT_EQ(readAs<ByteOrder::Little>(shorter, r.width), std::nullopt);
  }
}

TEST(ByteReaderTest, LittleEndianReadsAdvanceAndAFailedOneChangesNothing) {
  const std::uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a};
  BasicByteReader<ByteOrder::Little> reader(data);
  std::uint16_t u16 = 0;
  std::uint64_t u64 = 7;
  ASSERT_TRUE(reader.readU16(&u16));
  EXPECT_EQ(u16, 0x0201);
  ASSERT_TRUE(reader.skip(1));
  EXPECT_FALSE(reader.readU64(&u64));
  EXPECT_EQ(u64, 7u);
  EXPECT_EQ(reader.remaining(), 7u);
  std::uint32_t u32 = 0;
  ASSERT_TRUE(reader.readU32(&u32));
  EXPECT_EQ(u32, 0x07060504u);
}

TEST(ByteReaderTest, SliceAtRefusesRangesOutsideTheData) {
  const std::uint8_t data[8] = {};
  ByteView out;
  EXPECT_TRUE(sliceAt(data, 0, 8, &out));
  // An empty slice may start right at the end, offset 8, but not beyond it.
  EXPECT_TRUE(sliceAt(data, 8, 0, &out));
  EXPECT_FALSE(sliceAt(data, 9, 0, &out));
  EXPECT_FALSE(sliceAt(data, 4, 5, &out));
  EXPECT_FALSE(sliceAt(data, 1, SIZE_MAX, &out));  // offset + width would wrap around
}

TEST(ByteWriterTest, WritesBigEndianAndRefusesOverflow) {
  std::uint8_t data[7] = {};
  ByteWriter writer(data);
  ASSERT_TRUE(writer.writeU16(0x0102));
  ASSERT_TRUE(writer.writeU32(0x03040506));
  // Six of seven bytes are used, so two do not fit. The refused write must leave the last byte
  // free for the 0x07 that follows.
  EXPECT_FALSE(writer.writeU16(0xffff));
  ASSERT_TRUE(writer.writeU8(0x07));
  EXPECT_FALSE(writer.writeZeros(1));
  const std::uint8_t expected[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_TRUE(std::equal(std::begin(data), std::end(data), std::begin(expected)));
}

}  // namespace
}  // namespace business
