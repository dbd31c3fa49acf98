#include "common/crypto.h"

#if defined(BUSINESS_CRYPTO_OPENSSL)
// OpenSSL 3 marks the SHA256_Init family deprecated in favour of EVP_MD_CTX, whose every
// initialisation goes through the provider tables. They remain part of its interface and
// compute the same digest from a state the caller owns, without an allocation.
#define OPENSSL_SUPPRESS_DEPRECATED
#endif

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>

#include "common/secure_wipe.h"

#if defined(BUSINESS_CRYPTO_OPENSSL)
#include <openssl/crypto.h>
#else
#include <openssl/aead.h>
#endif

namespace business {
namespace {

// The kernel's source through /dev/urandom, for a kernel without getrandom.
bool urandomBytes(MutableByteView out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return filled == out.size();
}

// OpenSSL would otherwise read a configuration file named by OPENSSL_CONF on first use, which
// could change the providers and properties behind every call below. The tool reads no
// configuration, so the library is initialised without it before anything else touches it.
// Nor does it need the library's exit handler, which frees its tables one by one just before
// the process ends (a tenth of the inspector's run); every context holding key material is
// freed, and so cleansed, long before. Nor the table of every legacy cipher and digest by name,
// which the first fetch would build and copy into the provider name map: the tool fetches
// AES-256-GCM by the name its provider gives it, and hashes with SHA-256 directly.
void initialiseCryptoLibrary() {
#if defined(BUSINESS_CRYPTO_OPENSSL)
  static const bool initialised =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT |
                              OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                          nullptr) == 1;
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

EVP_CIPHER_CTX* cipherContext(const GcmContext& context) {
  return static_cast<EVP_CIPHER_CTX*>(context.get());
}

bool fitsInInt(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// gcmUpdate gives |in| to |ctx|, as additional data when |out| is null, and adds what it wrote
// to |*written|. An empty part is not given to the library at all: BoringSSL takes an update
// without input (a null pointer, which is what an empty vector's data() is) for the final call,
// which fails there before the tag is known. GCM over an empty part is GCM without it.
bool gcmUpdate(EVP_CIPHER_CTX* ctx, GcmDirection direction, std::uint8_t* out, ByteView in,
               std::size_t* written) {
  if (in.empty()) return true;
  if (!fitsInInt(in.size())) return false;
  const int size = static_cast<int>(in.size());
  int length = 0;
  const int updated = direction == GcmDirection::Open
                          ? EVP_DecryptUpdate(ctx, out, &length, in.data(), size)
                          : EVP_EncryptUpdate(ctx, out, &length, in.data(), size);
  if (updated != 1 || length < 0 || length > size) return false;
  if (out != nullptr) *written += static_cast<std::size_t>(length);
  return true;
}

// The additional data, the ciphertext and the tag given to a context that holds its key and
// nonce, then the final check.
bool decryptGcm(EVP_CIPHER_CTX* ctx, ByteView additionalData, ByteView ciphertext, ByteView tag,
                MutableByteView plaintext) {
  if (tag.size() != kGcmTagSize || plaintext.size() != ciphertext.size()) return false;
  std::size_t written = 0;
  int finished = 0;
  if (!gcmUpdate(ctx, GcmDirection::Open, nullptr, additionalData, nullptr) ||
      !gcmUpdate(ctx, GcmDirection::Open, plaintext.data(), ciphertext, &written) ||
      // The tag parameter is read only; libcrypto's signature is not const.
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                          const_cast<std::uint8_t*>(tag.data())) != 1 ||
      EVP_DecryptFinal_ex(ctx, plaintext.data() + written, &finished) != 1 || finished < 0) {
    return false;
  }
  return written + static_cast<std::size_t>(finished) == ciphertext.size();
}

}  // namespace

// With BoringSSL the opener is an EVP_AEAD_CTX, whose GCM state lives inside the structure;
// with OpenSSL, which has no AEAD interface, one EVP_CIPHER_CTX keyed once and given a new IV
// for every message.
struct GcmOpenerState {
#if defined(BUSINESS_CRYPTO_OPENSSL)
  EVP_CIPHER_CTX* context = nullptr;
#else
  EVP_AEAD_CTX context;
#endif
};

void GcmOpenerDeleter::operator()(GcmOpenerState* state) const {
#if defined(BUSINESS_CRYPTO_OPENSSL)
  EVP_CIPHER_CTX_free(state->context);  // cleanses the key schedule it frees
#else
  // BoringSSL's cleanup leaves the AES-GCM key schedule in the structure.
  EVP_AEAD_CTX_cleanup(&state->context);
  secureWipe(state, sizeof *state);
#endif
  delete state;
}

GcmOpener newGcmOpener(ByteView key) {
  if (key.size() != kAesKeySize) return GcmOpener();
  initialiseCryptoLibrary();
  GcmOpener opener(new GcmOpenerState);
#if defined(BUSINESS_CRYPTO_OPENSSL)
  opener->context = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* ctx = opener->context;
  if (ctx == nullptr || EVP_DecryptInit_ex(ctx, aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) !=
          1 ||
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nullptr) != 1) {
    opener.reset();
  }
#else
  EVP_AEAD_CTX_zero(&opener->context);
  if (EVP_AEAD_CTX_init(&opener->context, EVP_aead_aes_256_gcm(), key.data(), key.size(),
                        kGcmTagSize, nullptr) != 1) {
    opener.reset();
  }
#endif
  return opener;
}

bool openGcm(const GcmOpener& opener, ByteView nonce, ByteView additionalData, ByteView ciphertext,
             ByteView tag, MutableByteView plaintext) {
  if (!opener || nonce.size() != kGcmNonceSize || tag.size() != kGcmTagSize ||
      plaintext.size() != ciphertext.size()) {
    return false;
  }
#if defined(BUSINESS_CRYPTO_OPENSSL)
  return EVP_DecryptInit_ex(opener->context, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
         decryptGcm(opener->context, additionalData, ciphertext, tag, plaintext);
#else
  return EVP_AEAD_CTX_open_gather(&opener->context, plaintext.data(), nonce.data(), nonce.size(),
                                  ciphertext.data(), ciphertext.size(), tag.data(), tag.size(),
                                  additionalData.data(), additionalData.size()) == 1;
#endif
}

namespace {

SHA256_CTX* sha256State(std::array<std::uint8_t, 128>& storage) {
  return std::launder(reinterpret_cast<SHA256_CTX*>(storage.data()));
}

}  // namespace

Sha256Hasher::Sha256Hasher() {
  static_assert(sizeof(SHA256_CTX) <= sizeof state_ && alignof(SHA256_CTX) <= 8);
  SHA256_Init(::new (static_cast<void*>(state_.data())) SHA256_CTX);
}

void Sha256Hasher::update(ByteView data) {
  SHA256_Update(sha256State(state_), data.data(), data.size());
}

Sha256Digest Sha256Hasher::finish() {
  Sha256Digest digest{};
  SHA256_Final(digest.data(), sha256State(state_));
  return digest;
}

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
  return decryptGcm(cipherContext(context), additionalData, ciphertext, tag, plaintext);
}

bool finishGcmSeal(const GcmContext& context, ByteView additionalData, ByteView plaintext,
                   MutableByteView ciphertext, MutableByteView tag) {
  if (tag.size() != kGcmTagSize || plaintext.size() != ciphertext.size()) return false;
  EVP_CIPHER_CTX* ctx = cipherContext(context);
  std::size_t written = 0;
  int finished = 0;
  if (!gcmUpdate(ctx, GcmDirection::Seal, nullptr, additionalData, nullptr) ||
      !gcmUpdate(ctx, GcmDirection::Seal, ciphertext.data(), plaintext, &written) ||
      EVP_EncryptFinal_ex(ctx, ciphertext.data() + written, &finished) != 1 || finished < 0 ||
      written + static_cast<std::size_t>(finished) != plaintext.size()) {
    return false;
  }
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                             tag.data()) == 1;
}

Sha256Digest sha256(ByteView data) {
  Sha256Hasher hasher;
  hasher.update(data);
  return hasher.finish();
}

bool randomBytes(MutableByteView out) {
  // Drawn from the kernel here rather than through libcrypto: BoringSSL ends the process when
  // its own draw from the kernel fails, and a caller must be able to refuse instead.
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && errno == ENOSYS && filled == 0) {
      return urandomBytes(out);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace business
