#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/business_record.h"

namespace business {

// checkDuplicateIdentities validates every record again and rejects a list in which an active
// record repeats, from an earlier active record, the identifier, the name (nativeName and
// apkPackage share one set) or, for native records, the file name of nativePath. The first
// failing record, in list order, decides the message.
bool checkDuplicateIdentities(const std::vector<BusinessRecord>& records, std::string* errorText);

// The program file name of a native record: the part of |nativePath| after its last "/", or the
// whole path when it holds none.
std::string_view programFileName(std::string_view nativePath);

}  // namespace business
