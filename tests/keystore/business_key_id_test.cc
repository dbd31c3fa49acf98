// The business key ID: its own label, apart from the container key's.

#include "keystore/business_key_id.h"

#include <gtest/gtest.h>

#include "tests/support/test_keys.h"

namespace business {
namespace {

TEST(BusinessKeyIdTest, BusinessKeyIdsHaveTheirOwnLabel) {
  // SHA-256 of "business key id v1" and the key bytes, from Python's hashlib.
  EXPECT_EQ(businessKeyIdOf(testing::kTestBusinessKey), "ca5e2eac1d790491");
  EXPECT_EQ(businessKeyIdOf(BusinessKey{}), "2d8a0e2a8f317ec1");
}

}  // namespace
}  // namespace business
