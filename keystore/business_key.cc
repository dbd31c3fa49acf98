#include "keystore/business_key.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/crypto.h"
#include "common/error_text.h"
#include "common/secure_wipe.h"
#include "container/deployment_record.h"

namespace business {
namespace {

bool isBusinessKeyPayload(const SecretBytes& payload) {
  return payload.size() == kBusinessKeyPayloadSize &&
         std::equal(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end(), payload.begin());
}

// Creates a key file at |path| holding a fresh random key, which is left in |key| on success.
bool createBusinessKey(const std::string& path, BusinessKey* key, std::string* errorText,
                       SecretBytes& payload) {
  if (!randomBytes(*key)) {
    wipeBusinessKey(key);  // a partial fill is of no use to anyone
    setErrorText(errorText, "unable to generate business key");
    return false;
  }
  payload.assign(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
  payload.insert(payload.end(), key->begin(), key->end());
  const bool written = writeDeploymentRecord(path, payload, errorText);
  secureWipeContents(payload);
  if (!written) wipeBusinessKey(key);
  return written;
}

}  // namespace

bool loadBusinessKey(const std::string& path, bool allowCreate, BusinessKey* key,
                     std::string* errorText) {
  if (key == nullptr) return false;

  SecretBytes payload;
  const DeploymentReadResult result = readDeploymentRecord(path, &payload, errorText);
  if (result == DeploymentReadResult::Missing && allowCreate) {
    return createBusinessKey(path, key, errorText, payload);
  }
  const bool loaded = result == DeploymentReadResult::Opened && isBusinessKeyPayload(payload);
  if (loaded) {
    std::copy(payload.begin() + kBusinessKeyMagic.size(), payload.end(), key->begin());
  } else {
    setErrorTextIfEmpty(errorText, "business key is missing or invalid");
  }
  secureWipeContents(payload);
  return loaded;
}

void wipeBusinessKey(BusinessKey* key) {
  if (key != nullptr) secureWipe(key->data(), key->size());
}

}  // namespace business
