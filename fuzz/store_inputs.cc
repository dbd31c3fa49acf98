/*
 * Builds the record images and key files that the store targets read. sealedImage turns fuzzer
 * bytes into sealed slots, while keyFileShapeOf and placeKeyFile turn a control value into
 * whatever stands at the key path. Both sides draw on the same two fixed keys, the test key and
 * the one derived from it, so a test can pair or mismatch them at will. Setup failures abort
 * instead of reaching the target as odd input.
 */
#include "fuzz/store_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "common/byte_reader.h"
#include "container/deployment_record.h"
#include "keystore/business_key.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"

namespace business::fuzzing {
namespace {

Bytes sealedPayload(ByteView payload) {
  Bytes image;
  if (sealDeploymentImage(payload, image).failed()) std::abort();
  return image;
}

Bytes keyPayloadOf(const BusinessKey& key) {
  Bytes payload(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
  payload.insert(payload.end(), key.begin(), key.end());
  return payload;
}

// Sealed once: each seal takes a fresh nonce, and the files of one shape should not differ
// from one input to the next.
const Bytes& keyFileOf(KeyFileShape shape) {
  // The first call seals all three, whatever shape it asks for; later calls return references to
  // these cached images.
  static const Bytes valid = sealedPayload(keyPayloadOf(testing::kTestBusinessKey));
  static const Bytes other = sealedPayload(keyPayloadOf(otherBusinessKey()));
  static const Bytes notAKey = sealedPayload(asBytes("not a business key payload"));
  switch (shape) {
    case KeyFileShape::OtherKey:
      return other;
    case KeyFileShape::NotAKey:
      return notAKey;
    default:
      return valid;
  }
}

}  // namespace

const BusinessKey& otherBusinessKey() {
  static const BusinessKey key = [] {
    BusinessKey other = testing::kTestBusinessKey;
    // XOR with a nonzero constant changes every byte, and the result is the same in every run.
    for (std::uint8_t& byte : other) byte ^= 0x5a;
    return other;
  }();
  return key;
}

Bytes sealedImage(ByteView units, const BusinessKey& key) {
  Bytes image(kRecordFileSize);
  const SlotPlaintext inactive = testing::encodePlaintext(testing::inactiveRecord());
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    ByteView unit;
    // A trailing unit shorter than kUnitSize counts as absent, so its slot is inactive; units
    // beyond kRecordSlotCount are ignored.
    if (!sliceAt(units, index * kUnitSize, kUnitSize, &unit)) {
      testing::putSlot(image, index, testing::sealSlot(index, inactive, 0, key));
      continue;
    }
    SlotPlaintext plaintext;
    std::copy(unit.begin() + 1, unit.end(), plaintext.begin());
    std::uint32_t generation = 0;
    ByteReader(ByteView(plaintext).subspan(4, 4)).readU32(&generation);
    const BusinessKey& sealingKey = (unit[0] & 2u) != 0 ? otherBusinessKey() : key;
    // The sum is 32-bit, so a plaintext generation of 4294967295 with bit 0 set gives a header
    // generation of 0.
    testing::putSlot(image, index,
                     testing::sealSlot(index, plaintext, generation + (unit[0] & 1u), sealingKey));
  }
  return image;
}

KeyFileShape keyFileShapeOf(std::uint8_t control) {
  constexpr KeyFileShape kShapes[] = {KeyFileShape::OtherKey, KeyFileShape::Damaged,
                                      KeyFileShape::Missing, KeyFileShape::Directory,
                                      KeyFileShape::NotAKey};
  control &= 0x0f;
  // Low bits 8 to 12 index kShapes and the other eleven values give Valid: 0x1a keeps 0x0a, and 10
  // - 8 = 2 picks Missing.
  return control < 8 || control - 8u >= std::size(kShapes) ? KeyFileShape::Valid
                                                           : kShapes[control - 8];
}

void placeKeyFile(const std::string& path, KeyFileShape shape, std::size_t position) {
  // Clearing first matters because mkdir fails on an existing path, which would abort.
  clearEntry(path);
  switch (shape) {
    case KeyFileShape::Missing:
      return;
    case KeyFileShape::Directory:
      if (::mkdir(path.c_str(), 0700) != 0) std::abort();
      return;
    case KeyFileShape::Damaged: {
      // A copy, so the cached valid image stays intact.
      Bytes file = keyFileOf(KeyFileShape::Valid);
      file[position % file.size()] ^= 0x01;
      testing::writeFile(path, file);
      return;
    }
    default:
      testing::writeFile(path, keyFileOf(shape));
      return;
  }
}

void clearEntry(const std::string& path) {
  if (testing::fileExists(path)) testing::removeTree(path);
}

}  // namespace business::fuzzing
