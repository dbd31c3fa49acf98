#include "tools/provision/store/pair_inspection.h"

namespace business {

PairInspection inspectPair(const std::string& keyPath, const std::string& recordsPath) {
  PairInspection inspection;
  inspection.result = inspectStore(FileAt::path(keyPath), FileAt::path(recordsPath));
  if (inspection.result.status == kBusinessKeyUnavailable) {
    inspection.key = keyFileFactsOf(keyPath, inspection.result.keyFacts);
  } else if (inspection.failed()) {
    inspection.keyId = businessKeyIdOfFile(keyPath);
  }
  return inspection;
}

}  // namespace business
