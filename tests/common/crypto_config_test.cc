// Runs with OPENSSL_CONF naming a configuration that would make every AES-GCM fetch fail: the
// crypto wrapper must not read it. The child process of the last test shows that the same file,
// once loaded, does break AES-GCM, so the first test proves something.

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/crypto.h"
#include "tests/support/test_util.h"

namespace business {
namespace {

// Only the first byte is given; the language sets the others to zero.
const std::uint8_t kKey[32] = {1};
const std::uint8_t kNonce[12] = {2};

// Seals and reopens one message with separate contexts, so both directions have to obtain the
// cipher. Comparing the text at the end catches an opener that reports success with wrong output.
bool sealAndOpenOnce() {
  const std::uint8_t plaintext[5] = {'h', 'e', 'l', 'l', 'o'};
  std::uint8_t ciphertext[5] = {};
  std::uint8_t tag[16] = {};
  std::uint8_t opened[5] = {};
  GcmContext seal = newGcmContext();
  if (!seal || !selectAes256Gcm(seal, GcmDirection::Seal) ||
      !keyGcm(seal, GcmDirection::Seal, kKey, kNonce) ||
      !finishGcmSeal(seal, {}, plaintext, ciphertext, tag)) {
    return false;
  }
  GcmContext open = newGcmContext();
  return open && selectAes256Gcm(open, GcmDirection::Open) &&
         keyGcm(open, GcmDirection::Open, kKey, kNonce) &&
         finishGcmOpen(open, {}, ciphertext, tag, opened) &&
         std::equal(std::begin(opened), std::end(opened), std::begin(plaintext));
}

TEST(CryptoConfigTest, HostileOpensslConfIsIgnored) {
  // Without the variable the test would pass without proving anything, so its presence is checked
  // first.
  ASSERT_NE(getenv("OPENSSL_CONF"), nullptr);
  EXPECT_TRUE(sealAndOpenOnce());
}

TEST(CryptoConfigTest, TheConfigurationWouldBreakAesGcmIfLoaded) {
  // Loading a configuration changes the OpenSSL state of the whole process, so it is done in a
  // child and the other test is unaffected.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    // The exit status carries the result: 0 if the fetch failed, as expected. _exit ends the child
    // without returning into the test runner or running the parent's exit handlers.
    _exit(cipher == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the hostile configuration did not take effect";
}

}  // namespace
}  // namespace business

int main(int argc, char** argv) {
  business::testing::TempDir dir;
  const std::string config = dir.file("hostile.cnf");
  // With fips=yes as a default property, a fetch finds only algorithms from a FIPS provider, and
  // this configuration activates none.
  business::testing::writeFile(config, business::asBytes("openssl_conf = init\n"
                                                         "[init]\n"
                                                         "alg_section = algorithms\n"
                                                         "[algorithms]\n"
                                                         "default_properties = fips=yes\n"));
  // Set before any test runs, because OpenSSL reads the variable when it first initialises, and
  // forked children inherit it.
  setenv("OPENSSL_CONF", config.c_str(), 1);
  setenv("OPENSSL_MODULES", dir.path().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
