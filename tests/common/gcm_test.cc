// AES-256-GCM through both paths of the wrapper, the context keyed for each message (seal and
// open) and the opener keyed once, on published vectors whose additional data, text or both are
// empty. An empty part is given both as a view without data (what an empty vector's data() is)
// and as an empty view of real bytes: the library must see the same message either way.

#include <gtest/gtest.h>

#include <string_view>

#include "common/crypto.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::fromHex;
using testing::HexBytes;

constexpr std::string_view kZeroKey =
    "0000000000000000000000000000000000000000000000000000000000000000";
constexpr std::string_view kZeroNonce = "000000000000000000000000";

// Hex strings; the first three have an empty part, the last none.
struct GcmVector {
  const char* name;
  std::string_view key, nonce, additionalData, plaintext, ciphertext, tag;
};

const GcmVector kVectors[] = {
    {"empty additional data and text", kZeroKey, kZeroNonce, "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"empty additional data", kZeroKey, kZeroNonce, "", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"empty text", "78dc4e0aaf52d935c3c01eea57428f00ca1fd475f5da86a49c8dd73d68c8e223",
     "d79cf22d504cc793c3fb6c8a", "b96baa8c1c75a671bfb2d08d06be5f36", "", "",
     "3e5d486aa2e30b22e040b85723a06e76"},
    {"neither empty", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
     "49a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
     "56828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// An empty buffer as the wrapper's callers may hold it: a view without data, or an empty view
// of real bytes.
std::uint8_t gSpare[1];

ByteView view(const Bytes& bytes, bool nullWhenEmpty) {
  if (!bytes.empty() || nullWhenEmpty) return {bytes.data(), bytes.size()};
  return {gSpare, 0};
}

MutableByteView mutableView(Bytes& bytes, bool nullWhenEmpty) {
  if (!bytes.empty() || nullWhenEmpty) return {bytes.data(), bytes.size()};
  return {gSpare, 0};
}

// Seals |in| into |out| and |tag|, or opens |in| under |tag| into |out|, through a context
// selected and keyed for this one message.
bool throughContext(GcmDirection direction, ByteView key, ByteView nonce, ByteView additionalData,
                    ByteView in, MutableByteView out, MutableByteView tag) {
  GcmContext context = newGcmContext();
  if (!context || !selectAes256Gcm(context, direction) || !keyGcm(context, direction, key, nonce)) {
    return false;
  }
  return direction == GcmDirection::Seal ? finishGcmSeal(context, additionalData, in, out, tag)
                                         : finishGcmOpen(context, additionalData, in, tag, out);
}

TEST(GcmTest, EmptyPartsWithAndWithoutDataPointer) {
  for (const GcmVector& v : kVectors) {
    for (const bool nullWhenEmpty : {true, false}) {
      SCOPED_TRACE(std::string(v.name) + (nullWhenEmpty ? ", null" : ", non-null") +
                   " empty views");
      const Bytes key = fromHex(v.key);
      const Bytes nonce = fromHex(v.nonce);
      const Bytes aad = fromHex(v.additionalData);
      const Bytes plaintext = fromHex(v.plaintext);
      const ByteView aadView = view(aad, nullWhenEmpty);

      Bytes ciphertext(plaintext.size(), 0xee);
      Bytes tag(kGcmTagSize);
      EXPECT_TRUE(throughContext(GcmDirection::Seal, key, nonce, aadView,
                                 view(plaintext, nullWhenEmpty),
                                 mutableView(ciphertext, nullWhenEmpty), tag));
      EXPECT_EQ(HexBytes(ciphertext), HexBytes(fromHex(v.ciphertext)));
      EXPECT_EQ(HexBytes(tag), HexBytes(fromHex(v.tag)));

      Bytes opened(ciphertext.size(), 0xee);
      EXPECT_TRUE(throughContext(GcmDirection::Open, key, nonce, aadView,
                                 view(ciphertext, nullWhenEmpty),
                                 mutableView(opened, nullWhenEmpty), tag));
      EXPECT_EQ(HexBytes(opened), HexBytes(plaintext));

      const GcmOpener opener = newGcmOpener(key);
      ASSERT_TRUE(opener);
      opened.assign(ciphertext.size(), 0xee);
      EXPECT_TRUE(openGcm(opener, nonce, aadView, view(ciphertext, nullWhenEmpty), tag,
                          mutableView(opened, nullWhenEmpty)));
      EXPECT_EQ(HexBytes(opened), HexBytes(plaintext));

      // The empty parts still count: a changed tag, or additional data where there was none,
      // is refused by both paths.
      Bytes badTag = tag;
      badTag[0] ^= 1;
      const Bytes otherAad = aad.empty() ? Bytes{0} : Bytes{};
      for (auto [aadTried, tagTried] : {std::pair<ByteView, MutableByteView>{aadView, badTag},
                                        {view(otherAad, nullWhenEmpty), tag}}) {
        EXPECT_FALSE(throughContext(GcmDirection::Open, key, nonce, aadTried,
                                    view(ciphertext, nullWhenEmpty),
                                    mutableView(opened, nullWhenEmpty), tagTried));
        EXPECT_FALSE(openGcm(opener, nonce, aadTried, view(ciphertext, nullWhenEmpty), tagTried,
                             mutableView(opened, nullWhenEmpty)));
      }
    }
  }
}

}  // namespace
}  // namespace business
