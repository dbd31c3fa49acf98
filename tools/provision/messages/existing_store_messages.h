#pragma once

// The operator's words for the RECORDS that seal finds there: why it is not replaced, or, with
// --force, that it is replaced all the same; a store of another business key told apart from a
// damaged one, and both from a file that is no store.

#include <string>
#include <string_view>

#include "tools/provision/messages/file_messages.h"
#include "tools/provision/store/existing_store.h"
#include "words/operator_error.h"

namespace business {

// existingStoreError explains why the RECORDS that is there is not replaced, or with
// StoreRefusalUse::Forced* warns that it is replaced all the same. |keyId| is the business key
// ID of |keyPath|.
OperatorError existingStoreError(const std::string& records, const std::string& keyPath,
                                 std::string_view keyId, const ExistingStoreFacts& facts,
                                 StoreRefusalUse use);

}  // namespace business
