#include "common/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdlib>

#if defined(BUSINESS_CRYPTO_OPENSSL)
#include <openssl/crypto.h>
#endif

namespace business {
namespace {

// OpenSSL would otherwise read a configuration file named by OPENSSL_CONF on first use, which
// could change the providers and properties behind every call below. The tool reads no
// configuration, so the library is initialised without it before anything else touches it.
// Nor does it need the library's exit handler, which frees its tables one by one just before
// the process ends (a tenth of the inspector's run); every context holding key material is
// freed, and so cleansed, long before.
void initialiseCryptoLibrary() {
#if defined(BUSINESS_CRYPTO_OPENSSL)
  static const bool initialised =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)initialised;
#endif
}

// The AES-256-GCM cipher given to every EVP_*Init_ex call. OpenSSL 3 would look up the
// implementation behind EVP_aes_256_gcm() again on each initialisation (about 50000
// instructions a slot); fetching it once gives the same cipher without the repeated lookup.
const EVP_CIPHER* aes256Gcm() {
#if defined(BUSINESS_CRYPTO_OPENSSL)
  static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return fetched != nullptr ? fetched : EVP_aes_256_gcm();
#else
  return EVP_aes_256_gcm();
#endif
}

// The one-shot SHA-256. OpenSSL 3's SHA256() fetches the digest on every call; EVP_Digest with
// a digest fetched once computes the same value.
bool sha256Once(ByteView data, std::uint8_t* out) {
#if defined(BUSINESS_CRYPTO_OPENSSL)
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (fetched != nullptr) {
    return EVP_Digest(data.data(), data.size(), out, nullptr, fetched, nullptr) == 1;
  }
#endif
  return SHA256(data.data(), data.size(), out) != nullptr;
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
  const int initialised = direction == GcmDirection::Open
                              ? EVP_DecryptInit_ex(ctx, aes256Gcm(), nullptr, nullptr, nullptr)
                              : EVP_EncryptInit_ex(ctx, aes256Gcm(), nullptr, nullptr, nullptr);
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
  if (!sha256Once(data, digest.data())) std::abort();  // only an allocation failure gets here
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
