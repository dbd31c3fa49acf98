/*
 * Checks a caller's optional string for null before touching it, and formats errno as a bare
 * number, not as system text: errnoMessage("open", 2) gives "open failed (errno 2)".
 */
#include "common/error_text.h"

namespace business {

void setErrorText(std::string* errorText, std::string_view message) {
  if (errorText != nullptr) errorText->assign(message);
}

void setErrorTextIfEmpty(std::string* errorText, std::string_view message) {
  if (errorText != nullptr && errorText->empty()) errorText->assign(message);
}

void clearErrorText(std::string* errorText) {
  if (errorText != nullptr) errorText->clear();
}

std::string errnoMessage(std::string_view operation, int error) {
  std::string message(operation);
  message += " failed (errno ";
  message += std::to_string(error);
  message += ")";
  return message;
}

}  // namespace business
