#include "validation/duplicate_identities.h"

#include <gtest/gtest.h>

#include "tests/validation/validation_cases.h"

namespace business {
namespace {

TEST(CheckDuplicateIdentitiesTest, Cases) {
  for (const auto& c : testing::duplicateIdentityCases()) {
    SCOPED_TRACE(c.name);
    std::string errorText = "stale";
    EXPECT_EQ(checkDuplicateIdentities(c.records, &errorText), c.message == nullptr);
    EXPECT_EQ(errorText, c.message == nullptr ? "stale" : c.message);
    EXPECT_EQ(checkDuplicateIdentities(c.records, nullptr), c.message == nullptr);
  }
}

}  // namespace
}  // namespace business
