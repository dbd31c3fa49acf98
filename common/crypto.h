#pragma once

// The project's one door to libcrypto (BoringSSL or OpenSSL): AES-256-GCM, SHA-256 and the
// kernel's random bytes. Only common/ links the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/bytes.h"

namespace business {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
inline constexpr std::size_t kSha256Size = 32;

using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// Thin wrappers over libcrypto's EVP AES-256-GCM. They keep the library's own call sequence
// visible to callers, so that a caller can build its key between selecting the cipher and
// keying it, and wipe it right after:
//   newGcmContext → selectAes256Gcm → keyGcm → finishGcmOpen / finishGcmSeal
// The context is freed when the handle goes out of scope, whatever happened before.
struct GcmContextDeleter {
  void operator()(void* context) const;
};
using GcmContext = std::unique_ptr<void, GcmContextDeleter>;

enum class GcmDirection { Open, Seal };

// newGcmContext returns an empty handle when the context cannot be allocated.
GcmContext newGcmContext();

// selectAes256Gcm initialises |context| with AES-256-GCM (no key, no IV), then, only if that
// succeeded, sets the IV length to 12.
bool selectAes256Gcm(const GcmContext& context, GcmDirection direction);

// keyGcm gives the 32-byte |key| and the 12-byte |nonce| to a context selected for |direction|.
bool keyGcm(const GcmContext& context, GcmDirection direction, ByteView key, ByteView nonce);

// finishGcmOpen authenticates |additionalData| and decrypts |ciphertext| into |plaintext| (the
// same size), then checks |tag|. True only when every step succeeded and the output adds up to
// the ciphertext's length.
bool finishGcmOpen(const GcmContext& context, ByteView additionalData, ByteView ciphertext,
                   ByteView tag, MutableByteView plaintext);

// finishGcmSeal authenticates |additionalData|, encrypts |plaintext| into |ciphertext| (the same
// size) and writes the 16-byte tag into |tag|.
bool finishGcmSeal(const GcmContext& context, ByteView additionalData, ByteView plaintext,
                   MutableByteView ciphertext, MutableByteView tag);

// GcmOpener is one AES-256-GCM context keyed once, for opening many messages under the same
// key: the key schedule and the GHASH key are computed once, not for every message. The key
// material it holds is wiped and the context freed when the handle goes out of scope.
struct GcmOpenerState;
struct GcmOpenerDeleter {
  void operator()(GcmOpenerState* state) const;
};
using GcmOpener = std::unique_ptr<GcmOpenerState, GcmOpenerDeleter>;

// newGcmOpener returns an opener keyed with the 32-byte |key|, or an empty handle when the
// context cannot be allocated or keyed.
GcmOpener newGcmOpener(ByteView key);

// openGcm authenticates |additionalData| and |ciphertext| with |tag| under the 12-byte |nonce|
// and decrypts |ciphertext| into |plaintext| (the same size). True only when every step
// succeeded; on failure |plaintext| may hold unauthenticated bytes.
bool openGcm(const GcmOpener& opener, ByteView nonce, ByteView additionalData, ByteView ciphertext,
             ByteView tag, MutableByteView plaintext);

// Sha256Hasher computes a SHA-256 digest over bytes handed to it piece by piece, so that a
// caller need not gather them in one buffer first. finish() ends it; it takes no more input.
class Sha256Hasher {
 public:
  Sha256Hasher();
  void update(ByteView data);
  void update(std::string_view text) { update(asBytes(text)); }
  Sha256Digest finish();

 private:
  // libcrypto's SHA256_CTX, kept here rather than on the heap; crypto.cc checks that it fits.
  alignas(8) std::array<std::uint8_t, 128> state_;
};

// sha256 is the SHA-256 of |data|.
Sha256Digest sha256(ByteView data);

// randomBytes fills |out| from the kernel's random source (getrandom, or /dev/urandom on a kernel
// without it); false when it fails.
bool randomBytes(MutableByteView out);

}  // namespace business
