#pragma once

// The optional error text of the specified operations: replaced, written only while empty, or
// cleared, and the "... failed (errno N)" words.

#include <string>
#include <string_view>

namespace business {

// The error text is optional and owned by the caller; every helper accepts a null pointer.

// setErrorText replaces whatever the error text held with |message|.
void setErrorText(std::string* errorText, std::string_view message);

// setErrorTextIfEmpty writes |message| only while the error text is still empty, so that the
// message of a deeper step stays.
void setErrorTextIfEmpty(std::string* errorText, std::string_view message);

void clearErrorText(std::string* errorText);

// errnoMessage returns "<operation> failed (errno <error>)".
std::string errnoMessage(std::string_view operation, int error);

}  // namespace business
