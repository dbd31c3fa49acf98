#include "tools/provision/store/active_records.h"

#include <algorithm>

namespace business {

std::size_t activeRecordCount(const std::vector<BusinessRecord>& records) {
  return static_cast<std::size_t>(std::count_if(
      records.begin(), records.end(), [](const BusinessRecord& record) { return record.active; }));
}

}  // namespace business
