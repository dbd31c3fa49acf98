#pragma once

#include <string>
#include <vector>

#include "model/business_record.h"

namespace business {

// checkDuplicateIdentities validates every record again and rejects a list in which an active
// record repeats, from an earlier active record, the identifier, the name (nativeName and
// apkPackage share one set) or, for native records, the file name of nativePath. The first
// failing record, in list order, decides the message.
bool checkDuplicateIdentities(const std::vector<BusinessRecord>& records, std::string* errorText);

}  // namespace business
