// The error text helpers: replace, write only while empty, and the errno words.

#include "common/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace business {
namespace {

TEST(ErrorTextTest, ReplaceAndWriteIfEmpty) {
  std::string text = "old";
  setErrorTextIfEmpty(&text, "new");
  EXPECT_EQ(text, "old");
  setErrorText(&text, "new");
  EXPECT_EQ(text, "new");
  clearErrorText(&text);
  setErrorTextIfEmpty(&text, "first");
  EXPECT_EQ(text, "first");

  setErrorText(nullptr, "ignored");
  setErrorTextIfEmpty(nullptr, "ignored");
  clearErrorText(nullptr);
}

TEST(ErrorTextTest, ErrnoMessageCarriesTheCurrentErrnoAndNothingAfterIt) {
  errno = ELOOP;
  EXPECT_EQ(errnoMessage("open business record"),
            "open business record failed (errno " + std::to_string(ELOOP) + ")");
  errno = -5;
  EXPECT_EQ(errnoMessage("x"), "x failed (errno -5)");
  errno = 0;
  EXPECT_EQ(errnoMessage(""), " failed (errno 0)");
}

}  // namespace
}  // namespace business
