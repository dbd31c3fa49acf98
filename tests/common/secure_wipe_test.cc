// secureWipe zeroes every byte it is given.

#include "common/secure_wipe.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace business {
namespace {

// Wipes memory in both forms the header offers: a whole SecretBytes, whose 100 bytes turn zero
// without shrinking, and a pointer with a length, which must spare the byte before it.
TEST(SecureWipeTest, ZeroesEveryByteAndKeepsTheLength) {
  SecretBytes secret(100, 0x5a);
  secureWipeContents(secret);
  EXPECT_EQ(secret.size(), 100u);
  EXPECT_TRUE(std::all_of(secret.begin(), secret.end(), [](std::uint8_t b) { return b == 0; }));

  std::uint8_t raw[3] = {1, 2, 3};
  secureWipe(raw + 1, 2);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[1], 0);
  EXPECT_EQ(raw[2], 0);
}

}  // namespace
}  // namespace business
