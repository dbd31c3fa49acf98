#pragma once

// Inputs that the store targets turn into files: slot plaintexts sealed into a record image, and
// key files, valid or not. Whatever the fuzzer gives, the slots it describes are sealed under a
// key that the harness holds, so that a mutation reaches the decoder and the rules instead of
// failing authentication.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/business_key_buffer.h"
#include "common/bytes.h"
#include "records/slot_layout.h"

namespace business::fuzzing {

// A unit is one control byte and one slot plaintext. Control bit 0 makes the header's
// generation one more than the plaintext's; bit 1 seals the slot under otherBusinessKey().
inline constexpr std::size_t kUnitSize = 1 + kSlotPlaintextSize;

// The business key the harness's key files hold, and another one.
const BusinessKey& otherBusinessKey();

// sealedImage seals the units of |units| into slots 0, 1, ... of a 65536-byte record image
// under |key|; the slots the units do not reach hold inactive records.
Bytes sealedImage(ByteView units, const BusinessKey& key);

// What stands at a key file's place.
enum class KeyFileShape : std::uint8_t {
  Valid,      // a key file of the test business key
  OtherKey,   // a valid key file of otherBusinessKey()
  Damaged,    // a valid key file with one byte changed
  Missing,    // nothing
  Directory,  // a directory
  NotAKey,    // a sealed container whose payload is no key payload
};

// keyFileShapeOf picks a shape from the low four bits of a control byte, most of them Valid.
KeyFileShape keyFileShapeOf(std::uint8_t control);

// placeKeyFile makes |path| what |shape| says; |position| picks the byte that Damaged changes.
void placeKeyFile(const std::string& path, KeyFileShape shape, std::size_t position);

// clearEntry removes |path|, whatever it is, when it exists.
void clearEntry(const std::string& path);

}  // namespace business::fuzzing
