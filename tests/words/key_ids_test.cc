// The container key ID of the test key.

#include "words/key_ids.h"

#include <gtest/gtest.h>

namespace business {
namespace {

TEST(KeyIdsTest, ContainerKeyIdOfTheTestKey) {
  // SHA-256 of "business container key id v1" and the bytes 0x40 to 0x5f, from Python's hashlib.
  EXPECT_EQ(containerKeyId(), "e26373fe7979e13b");
}

}  // namespace
}  // namespace business
