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

  // Callers that want no message pass null; these calls pass if they do not crash.
  setErrorText(nullptr, "ignored");
  setErrorTextIfEmpty(nullptr, "ignored");
  clearErrorText(nullptr);
}

TEST(ErrorTextTest, ErrnoMessageCarriesTheGivenErrnoAndNothingAfterIt) {
  errno = EIO;  // the message is made from the errno it is given, never from the global one
  EXPECT_EQ(errnoMessage("open business record", ELOOP),
            "open business record failed (errno " + std::to_string(ELOOP) + ")");
  EXPECT_EQ(errnoMessage("x", -5), "x failed (errno -5)");
  EXPECT_EQ(errnoMessage("", 0), " failed (errno 0)");
}

}  // namespace
}  // namespace business
