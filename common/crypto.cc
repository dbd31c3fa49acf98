#include "common/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>

#if defined(BUSINESS_CRYPTO_OPENSSL)
#include <openssl/crypto.h>
#endif

namespace business {
namespace {

// OpenSSL would otherwise read a configuration file named by OPENSSL_CONF on first use, which
// could change the providers and properties behind every call below. The tool reads no
// configuration, so the library is initialised without it before anything else touches it.
void initialiseCryptoLibrary() {
#if defined(BUSINESS_CRYPTO_OPENSSL)
  static const bool initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  (void)initialised;
#endif
}

EVP_CIPHER_CTX* cipherContext(const GcmContext& context) {
  return static_cast<EVP_CIPHER_CTX*>(context.get());
}

bool fitsInInt(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

void GcmContextDeleter::operator()(void* context) const {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context));
}

GcmContext newGcmContext() {
  initialiseCryptoLibrary();
  return GcmContext(EVP_CIPHER_CTX_new());
}

bool selectAes256Gcm(const GcmContext& context, GcmDirection direction) {
  EVP_CIPHER_CTX* ctx = cipherContext(context);
  const int initialised =
      direction == GcmDirection::Open
          ? EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr)
          : EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  if (initialised != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize),
                             nullptr) == 1;
}

bool keyGcm(const GcmContext& context, GcmDirection direction, ByteView key, ByteView nonce) {
  if (key.size() != kAesKeySize || nonce.size() != kGcmNonceSize) return false;
  EVP_CIPHER_CTX* ctx = cipherContext(context);
  return (direction == GcmDirection::Open
              ? EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data())
              : EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data())) == 1;
}

bool finishGcmOpen(const GcmContext& context, ByteView additionalData, ByteView ciphertext,
                   ByteView tag, MutableByteView plaintext) {
  if (tag.size() != kGcmTagSize || plaintext.size() != ciphertext.size() ||
      !fitsInInt(additionalData.size()) || !fitsInInt(ciphertext.size())) {
    return false;
  }
  EVP_CIPHER_CTX* ctx = cipherContext(context);
  int ignored = 0;
  int updated = 0;
  int finished = 0;
  if (EVP_DecryptUpdate(ctx, nullptr, &ignored, additionalData.data(),
                        static_cast<int>(additionalData.size())) != 1 ||
      EVP_DecryptUpdate(ctx, plaintext.data(), &updated, ciphertext.data(),
                        static_cast<int>(ciphertext.size())) != 1 ||
      updated < 0 || static_cast<std::size_t>(updated) > plaintext.size() ||
      // The tag parameter is read only; libcrypto's signature is not const.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1 ||
      EVP_DecryptFinal_ex(ctx, plaintext.data() + updated, &finished) != 1) {
    return false;
  }
  return static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished) ==
         ciphertext.size();
}

bool finishGcmSeal(const GcmContext& context, ByteView additionalData, ByteView plaintext,
                   MutableByteView ciphertext, MutableByteView tag) {
  if (tag.size() != kGcmTagSize || plaintext.size() != ciphertext.size() ||
      !fitsInInt(additionalData.size()) || !fitsInInt(plaintext.size())) {
    return false;
  }
  EVP_CIPHER_CTX* ctx = cipherContext(context);
  int ignored = 0;
  int updated = 0;
  int finished = 0;
  if (EVP_EncryptUpdate(ctx, nullptr, &ignored, additionalData.data(),
                        static_cast<int>(additionalData.size())) != 1 ||
      EVP_EncryptUpdate(ctx, ciphertext.data(), &updated, plaintext.data(),
                        static_cast<int>(plaintext.size())) != 1 ||
      updated < 0 || static_cast<std::size_t>(updated) > ciphertext.size() ||
      EVP_EncryptFinal_ex(ctx, ciphertext.data() + updated, &finished) != 1 ||
      static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished) != plaintext.size()) {
    return false;
  }
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                             tag.data()) == 1;
}

Sha256Digest sha256(ByteView data) {
  initialiseCryptoLibrary();
  Sha256Digest digest{};
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

bool randomBytes(MutableByteView out) {
  initialiseCryptoLibrary();
#if defined(BUSINESS_CRYPTO_OPENSSL)
  if (!fitsInInt(out.size())) return false;
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
#else
  return RAND_bytes(out.data(), out.size()) == 1;
#endif
}

}  // namespace business
