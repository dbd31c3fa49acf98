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

void record(BusinessKeyFacts* facts, BusinessKeyStep step) {
  if (facts != nullptr) facts->step = step;
}

DeploymentFacts* deploymentFactsOf(BusinessKeyFacts* facts) {
  return facts != nullptr ? &facts->deployment : nullptr;
}

// Creates a key file at |path| holding a fresh random key, which is left in |key| on success.
bool createBusinessKey(const std::string& path, BusinessKey* key, std::string* errorText,
                       SecretBytes& payload, BusinessKeyFacts* facts) {
  if (!randomBytes(*key)) {
    wipeBusinessKey(key);  // a partial fill is of no use to anyone
    setErrorText(errorText, kBusinessKeyGenerationFailed);
    record(facts, BusinessKeyStep::Generate);
    return false;
  }
  payload.assign(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
  payload.insert(payload.end(), key->begin(), key->end());
  const bool written = writeDeploymentRecord(path, payload, errorText, deploymentFactsOf(facts));
  secureWipeContents(payload);
  if (!written) {
    wipeBusinessKey(key);
    record(facts, BusinessKeyStep::Write);
  }
  return written;
}

// The step that a read with |result| and |payload| fails at, or None when it gave a key.
BusinessKeyStep loadStepOf(DeploymentReadResult result, const SecretBytes& payload) {
  switch (result) {
    case DeploymentReadResult::Missing:
      return BusinessKeyStep::Missing;
    case DeploymentReadResult::Plain:
      return BusinessKeyStep::Unsealed;
    case DeploymentReadResult::Opened:
      return isBusinessKeyPayload(payload) ? BusinessKeyStep::None : BusinessKeyStep::NotAKey;
    case DeploymentReadResult::Failed:
      break;
  }
  return BusinessKeyStep::Read;
}

// Takes the key out of what a read of the key file gave; wipes the payload either way.
bool acceptKeyPayload(DeploymentReadResult result, SecretBytes& payload, BusinessKey* key,
                      std::string* errorText, BusinessKeyFacts* facts) {
  const BusinessKeyStep step = loadStepOf(result, payload);
  const bool loaded = step == BusinessKeyStep::None;
  if (loaded) {
    std::copy(payload.begin() + kBusinessKeyMagic.size(), payload.end(), key->begin());
  } else {
    setErrorTextIfEmpty(errorText, kBusinessKeyMissingOrInvalid);
    record(facts, step);
  }
  secureWipeContents(payload);
  return loaded;
}

// The start of every load: facts reset, and a null key refused before anything is read.
bool startLoad(const BusinessKey* key, BusinessKeyFacts* facts) {
  if (facts != nullptr) *facts = {};
  if (key != nullptr) return true;
  record(facts, BusinessKeyStep::NullKey);
  return false;
}

}  // namespace

bool loadBusinessKey(const std::string& path, bool allowCreate, BusinessKey* key,
                     std::string* errorText, BusinessKeyFacts* facts) {
  if (!startLoad(key, facts)) return false;
  SecretBytes payload;
  const DeploymentReadResult result =
      readDeploymentRecord(path, &payload, errorText, deploymentFactsOf(facts));
  if (result == DeploymentReadResult::Missing && allowCreate) {
    return createBusinessKey(path, key, errorText, payload, facts);
  }
  return acceptKeyPayload(result, payload, key, errorText, facts);
}

bool loadBusinessKeyAt(int directory, const std::string& name, BusinessKey* key,
                       std::string* errorText, BusinessKeyFacts* facts) {
  if (!startLoad(key, facts)) return false;
  SecretBytes payload;
  const DeploymentReadResult result =
      readDeploymentRecordAt(directory, name, &payload, errorText, deploymentFactsOf(facts));
  return acceptKeyPayload(result, payload, key, errorText, facts);
}

BusinessKeyFacts loadBusinessKey(const std::string& path, KeyCreation creation, BusinessKey& key) {
  BusinessKeyFacts facts;
  loadBusinessKey(path, creation == KeyCreation::Allowed, &key, nullptr, &facts);
  return facts;
}

void wipeBusinessKey(BusinessKey* key) {
  if (key != nullptr) secureWipe(key->data(), key->size());
}

}  // namespace business
