#pragma once

// The words of an install refused because a user it does not trust could change the staged
// pair, or replace a directory it exchanges, between the check and the exchange: each names
// the users by name where the system knows them, by number where it does not, and says what
// to change.

#include <string>

#include "installer/install.h"
#include "tools/provision/messages/operator_error.h"

namespace business {

// accessError says why installPair refused |stagedDirectory| at one of the steps about who
// could change it (DataParentAccess, StagedOwner, StagedWritable, StagedParent,
// FileOwner, FileWritable, FileLinks), from |facts|.
OperatorError accessError(const std::string& stagedDirectory, const InstallSettings& settings,
                          const InstallFacts& facts);

}  // namespace business
