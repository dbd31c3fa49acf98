#pragma once

// How many records of a store are active: the count that seal, rekey and stage report.

#include <cstddef>
#include <vector>

#include "model/business_record.h"

namespace business {

// activeRecordCount is the number of records in |records| that are active.
std::size_t activeRecordCount(const std::vector<BusinessRecord>& records);

}  // namespace business
