/*
 * Recognizes the loaders' error texts and expands short fuzz inputs into long ones. Messages with
 * fixed wording are looked up in a table, and those that carry an errno are parsed by form, since
 * their number varies. The two public functions share no state and can be called in any order.
 */
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <cctype>

namespace business::fuzzing {
namespace {

// Compared as whole strings, so a loader message reworded without its entry here makes the fuzz
// targets that require a system message abort.
constexpr std::string_view kMessages[] = {
    // Record file and slots.
    "business record file has invalid type or size",
    "business record read was truncated",
    "business record file must be exactly 65536 bytes",
    "business slot header is invalid",
    "business slot authentication failed",
    "business slot generation mismatch",
    "business slot plaintext header is invalid",
    "business slot string encoding is invalid",
    "business slot payload is invalid",
    "APK service slot payload is invalid",
    // Validation and the duplicate check.
    "business identifier or path is invalid",
    "native business record identity is invalid",
    "business environment entry is invalid",
    "business arguments and environment exceed slot capacity",
    "APK service record identity is invalid",
    "APK service environment exceeds slot capacity",
    "business record set contains a duplicate identity",
    // Deployment records and the business key.
    "deployment record output is null",
    "deployment record has an invalid type or size",
    "deployment record private metadata is invalid",
    "deployment record read was truncated",
    "deployment record has an unsupported encrypted format",
    "deployment record encrypted length is invalid",
    "unable to allocate AES-GCM context",
    "deployment record authentication failed",
    "business key is missing or invalid",
};

constexpr std::string_view kErrnoOperations[] = {"open business record", "open deployment record"};

// Accepts, for example, "open business record failed (errno 13)"; an empty number or trailing text
// is refused.
bool isErrnoMessage(std::string_view text) {
  for (std::string_view operation : kErrnoOperations) {
    if (!text.starts_with(operation)) continue;
    std::string_view rest = text.substr(operation.size());
    if (!rest.starts_with(" failed (errno ") || !rest.ends_with(")")) continue;
    // The prefix is 15 characters and ends in a space, so the closing parenthesis is a separate
    // character: the size is at least 16 and the subtraction cannot wrap.
    rest = rest.substr(15, rest.size() - 16);
    if (rest.starts_with('-')) rest.remove_prefix(1);
    return !rest.empty() &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  }
  return false;
}

}  // namespace

// The bytes 00 00 00 03 'a' 00 'b' 00 'c' give "abbbc". Text without the leading NUL is returned
// uncut, even above kMaxExpandedSize.
std::string expandedText(std::string_view input) {
  if (!input.starts_with('\0')) return std::string(input);
  if (input.size() < 4) return {};
  const std::size_t count = std::size_t{static_cast<unsigned char>(input[1])} << 16 |
                            std::size_t{static_cast<unsigned char>(input[2])} << 8 |
                            static_cast<unsigned char>(input[3]);
  std::string_view rest = input.substr(4);
  // Takes the piece up to the next NUL and drops both; without a NUL it takes all that remains,
  // and the min keeps remove_prefix within bounds.
  const auto part = [&rest] {
    const std::size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return piece;
  };
  const std::string_view head = part();
  const std::string_view unit = part();
  // Not split further, so the tail may itself contain NUL bytes.
  const std::string_view tail = rest;
  std::string text(head);
  // The size check bounds the work for a count of up to 16777215; the last unit may overshoot,
  // which the resize below cuts.
  for (std::size_t i = 0; i < count && !unit.empty() && text.size() < kMaxExpandedSize; ++i) {
    text += unit;
  }
  text += tail;
  if (text.size() > kMaxExpandedSize) text.resize(kMaxExpandedSize);
  return text;
}

bool isSystemMessage(std::string_view text) {
  return std::find(std::begin(kMessages), std::end(kMessages), text) != std::end(kMessages) ||
         isErrnoMessage(text);
}

}  // namespace business::fuzzing
