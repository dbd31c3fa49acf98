#pragma once

// The record file and the slot plaintext, described once for every reader and writer.
//
// Record file: exactly 65536 bytes, 128 slots of 512 bytes; slot i at offset 512 * i.
//
// RecordSlot (512 bytes)               RecordSlotHeader (28 bytes, in clear, authenticated)
//   offset  width  content               offset  width  field
//        0     28  header                     0      4  magic "BSR1"
//       28    468  ciphertext                 4      1  format version, 1
//      496     16  GCM tag                    5      1  reserved, 0
//                                             6      2  slot index i
//                                             8      4  generation
//                                            12     12  nonce (GCM IV)
//                                            24      2  plaintext length, 468
//                                            26      2  reserved, 0 0
//
// SlotPlaintext (468 bytes): an 8-byte header, then the payload of its kind.
//   offset  width  field
//        0      1  kind (1 native, 2 APK service)
//        1      1  active (0 or 1)
//        2      1  APK service flag (kind - 1)
//        3      1  reserved, 0
//        4      4  generation
//
//   Native payload                         APK service payload
//     8   32  identifier                     8   32  identifier
//    40   32  nativeName                    40   32  apkPackage
//    72  128  nativePath                    72  128  apkServiceClass
//   200    2  arguments area length A      200    2  environment area length E
//   202    2  environment area length E    202    2  not read
//   204    A  arguments area               204   32  apkName
//   204+A  E  environment area             236   33  apkHex32
//                                          269   65  apkHex64
//                                          334    E  environment area
//
// A text field of width W holds 0 to W - 1 bytes, then a NUL, then zeros to its end. A string
// list area is a 2-byte entry count (at most 64), then per entry a 2-byte length and its bytes;
// the entries fill the area exactly. Every area is at least 2 bytes long. Integers are
// big-endian. The bytes after the last area are not read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "model/business_record.h"
#include "records/record_load_facts.h"

namespace business {

inline constexpr std::size_t kRecordFileSize = 65536;
inline constexpr std::size_t kRecordSlotCount = 128;
inline constexpr std::size_t kRecordSlotSize = 512;
inline constexpr std::size_t kSlotHeaderSize = 28;
inline constexpr std::size_t kSlotPlaintextSize = 468;
inline constexpr std::size_t kSlotTagSize = 16;
inline constexpr std::size_t kSlotNonceSize = 12;
static_assert(kSlotHeaderSize + kSlotPlaintextSize + kSlotTagSize == kRecordSlotSize);
static_assert(kRecordSlotCount * kRecordSlotSize == kRecordFileSize);

inline constexpr std::array<std::uint8_t, 4> kSlotMagic = {'B', 'S', 'R', '1'};
inline constexpr std::uint8_t kSlotFormatVersion = 1;

inline constexpr std::size_t kPlaintextHeaderSize = 8;

using SlotPlaintext = std::array<std::uint8_t, kSlotPlaintextSize>;
using SlotPlaintextView = std::span<const std::uint8_t, kSlotPlaintextSize>;
using RecordSlot = std::array<std::uint8_t, kRecordSlotSize>;

// A fixed-width, NUL-terminated text field of the payload and the record field it fills.
struct TextField {
  std::size_t offset;
  std::size_t width;
  RecordString BusinessRecord::*field;
};

// A string list: where its area length is stored and the record field it fills. The areas of
// one payload follow one another in this order.
struct ListField {
  std::size_t lengthOffset;
  StringList BusinessRecord::*field;
};

struct PayloadLayout {
  std::span<const TextField> textFields;
  std::span<const ListField> lists;
  std::size_t listAreaOffset;  // where the first area begins
  std::size_t listCapacity;    // bytes available to all areas together
  // Messages for a bad text field, and for bad areas or a record that fails validation.
  std::string_view textFieldMessage;
  bool textFieldMessageReplaces;    // otherwise written only while the error text is empty
  std::string_view payloadMessage;  // written only while the error text is empty
};

inline constexpr TextField kNativeTextFields[] = {
    {8, 32, &BusinessRecord::identifier},
    {40, 32, &BusinessRecord::nativeName},
    {72, 128, &BusinessRecord::nativePath},
};
inline constexpr ListField kNativeLists[] = {
    {200, &BusinessRecord::arguments},
    {202, &BusinessRecord::environment},
};
inline constexpr PayloadLayout kNativeLayout = {
    kNativeTextFields,   kNativeLists, 204, kNativeListCapacity, kSlotStringEncodingInvalid, true,
    kSlotPayloadInvalid,
};

inline constexpr TextField kApkServiceTextFields[] = {
    {8, 32, &BusinessRecord::identifier},        {40, 32, &BusinessRecord::apkPackage},
    {72, 128, &BusinessRecord::apkServiceClass}, {204, 32, &BusinessRecord::apkName},
    {236, 33, &BusinessRecord::apkHex32},        {269, 65, &BusinessRecord::apkHex64},
};
inline constexpr ListField kApkServiceLists[] = {
    {200, &BusinessRecord::environment},
};
inline constexpr PayloadLayout kApkServiceLayout = {
    kApkServiceTextFields,
    kApkServiceLists,
    334,
    kApkServiceListCapacity,
    kApkServiceSlotPayloadInvalid,
    false,
    kApkServiceSlotPayloadInvalid,
};

static_assert(kNativeLayout.listAreaOffset + kNativeLayout.listCapacity == kSlotPlaintextSize);
static_assert(kApkServiceLayout.listAreaOffset + kApkServiceLayout.listCapacity ==
              kSlotPlaintextSize);
static_assert(269 + 65 == kApkServiceLayout.listAreaOffset);
static_assert(72 + 128 == 200 && 200 + 4 == kNativeLayout.listAreaOffset);

inline const PayloadLayout& payloadLayoutFor(bool apkService) {
  return apkService ? kApkServiceLayout : kNativeLayout;
}

}  // namespace business
