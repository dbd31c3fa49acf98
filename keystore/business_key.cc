#include "keystore/business_key.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/crypto.h"
#include "common/error_text.h"
#include "common/secure_wipe.h"
#include "container/deployment_record.h"

namespace business {
namespace {

// The size test comes first because std::equal reads eight payload bytes unchecked; a 5-byte
// payload is refused before that.
bool isBusinessKeyPayload(const SecretBytes& payload) {
  return payload.size() == kBusinessKeyPayloadSize &&
         std::equal(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end(), payload.begin());
}

// The key file's payload for |key|: the magic, then the key.
SecretBytes keyPayloadOf(const BusinessKey& key) {
  SecretBytes payload(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
  payload.insert(payload.end(), key.begin(), key.end());
  return payload;
}

BusinessKeyFacts stoppedAt(BusinessKeyStep step, DeploymentFacts deployment = {}) {
  return {step, deployment};
}

// Creates a key file at |path| holding a fresh random key, which is left in |key| on success.
BusinessKeyFacts createBusinessKey(const std::string& path, BusinessKey& key) {
  if (!randomBytes(key)) {
    wipeBusinessKey(&key);  // a partial fill is of no use to anyone
    return stoppedAt(BusinessKeyStep::Generate);
  }
  SecretBytes payload = keyPayloadOf(key);
  const DeploymentFacts written = replaceDeploymentRecord(path, payload);
  secureWipeContents(payload);
  if (written.failed()) {
    wipeBusinessKey(&key);
    return stoppedAt(BusinessKeyStep::Write, written);
  }
  return {};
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
      // Leaves the switch for the shared return below.
      break;
  }
  return BusinessKeyStep::Read;
}

}  // namespace

BusinessKeyFacts loadBusinessKeyAt(const FileAt& file, KeyCreation creation, BusinessKey& key) {
  SecretBytes payload;
  const DeploymentFacts read = readDeploymentRecordAt(file, std::nullopt, payload);
  if (read.result == DeploymentReadResult::Missing && creation == KeyCreation::Allowed &&
      file.directory == AT_FDCWD) {
    return createBusinessKey(file.name, key);
  }
  // Takes the key out of what the read gave; wipes the payload either way.
  const BusinessKeyStep step = loadStepOf(read.result, payload);
  if (step == BusinessKeyStep::None) {
    std::copy(payload.begin() + kBusinessKeyMagic.size(), payload.end(), key.begin());
  }
  secureWipeContents(payload);
  return stoppedAt(step, read);
}

std::string businessKeyMessage(const BusinessKeyFacts& facts) {
  switch (facts.step) {
    case BusinessKeyStep::None:
      return {};
    case BusinessKeyStep::Read:
    case BusinessKeyStep::Write:
      return deploymentMessage(facts.deployment);
    case BusinessKeyStep::Generate:
      return std::string(kBusinessKeyGenerationFailed);
    case BusinessKeyStep::Missing:
    case BusinessKeyStep::Unsealed:
    case BusinessKeyStep::NotAKey:
      break;
  }
  return std::string(kBusinessKeyMissingOrInvalid);
}

bool loadBusinessKey(const std::string& path, bool allowCreate, BusinessKey* key,
                     std::string* errorText) {
  if (key == nullptr) return false;
  // The reader's, the writer's and the random source's messages replace the error text; the
  // summary "missing or invalid" is written only while it is empty, which it is here, the reader
  // having emptied it first. So each failure leaves exactly the message its facts make.
  clearErrorText(errorText);
  const BusinessKeyFacts facts = loadBusinessKeyAt(
      FileAt::path(path), allowCreate ? KeyCreation::Allowed : KeyCreation::Refused, *key);
  if (facts.failed()) setErrorText(errorText, businessKeyMessage(facts));
  return !facts.failed();
}

DeploymentFacts sealBusinessKeyImage(const BusinessKey& key, Bytes& image) {
  SecretBytes payload = keyPayloadOf(key);
  const DeploymentFacts sealed = sealDeploymentImage(payload, image);
  secureWipeContents(payload);
  return sealed;
}

void wipeBusinessKey(BusinessKey* key) {
  if (key != nullptr) secureWipe(key->data(), key->size());
}

}  // namespace business
