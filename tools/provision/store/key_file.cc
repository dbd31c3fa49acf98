#include "tools/provision/store/key_file.h"

#include "tools/provision/store/key_ids.h"

namespace business {

KeyFileFacts keyFileFactsOf(const std::string& path, const BusinessKeyFacts& load) {
  KeyFileFacts facts;
  facts.load = load;
  if (load.step == BusinessKeyStep::Unsealed) facts.kind = kindOfFile(path);
  return facts;
}

KeyFileFacts loadKeyFile(const std::string& path, KeyHolder& holder) {
  return keyFileFactsOf(path, loadBusinessKey(path, KeyCreation::Refused, holder.key));
}

KeyFileFacts createKeyFile(const std::string& path, KeyHolder& holder) {
  return keyFileFactsOf(path, loadBusinessKey(path, KeyCreation::Allowed, holder.key));
}

std::string businessKeyIdOfFile(const std::string& path) {
  KeyHolder holder;
  return loadKeyFile(path, holder).failed() ? std::string() : businessKeyIdOf(holder.key);
}

}  // namespace business
