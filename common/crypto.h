#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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

// sha256 is the one-shot SHA-256 of |data|.
Sha256Digest sha256(ByteView data);

// randomBytes fills |out| from the library's random source; false when it reports failure.
bool randomBytes(MutableByteView out);

}  // namespace business
