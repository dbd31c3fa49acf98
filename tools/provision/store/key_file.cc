#include "tools/provision/store/key_file.h"

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "words/key_ids.h"

namespace business {

KeyFileFacts keyFileFactsOf(const std::string& path, const BusinessKeyFacts& load) {
  KeyFileFacts facts;
  facts.load = load;
  if (load.step == BusinessKeyStep::Unsealed) facts.kind = kindOfFile(path);
  return facts;
}

KeyFileFacts loadKeyFile(const std::string& path, KeyHolder& holder) {
  return keyFileFactsOf(path,
                        loadBusinessKeyAt(FileAt::path(path), KeyCreation::Refused, holder.key));
}

KeyCreationFacts createKeyFile(const std::string& path, KeyHolder& holder,
                               const WriteGoesOn& goesOn) {
  KeyCreationFacts facts;
  if (!randomBytes(holder.key)) {
    wipeBusinessKey(&holder.key);  // a partial fill is of no use to anyone
    facts.step = KeyCreationStep::Generate;
    return facts;
  }
  Bytes image;
  facts.seal = sealBusinessKeyImage(holder.key, image);
  if (facts.seal.failed()) {
    facts.step = KeyCreationStep::Seal;
    return facts;
  }
  // Named after the nonce's first bytes, as the key store names its temporary files.
  std::uint32_t tag = 0;
  ByteReader(ByteView(image).subspan(kDeploymentNonceOffset, kGcmNonceSize)).readU32(&tag);
  facts.write = writeFileInPlace(path, image, tag, goesOn);
  if (facts.write.failed()) {
    wipeBusinessKey(&holder.key);
    facts.step = KeyCreationStep::Write;
  }
  return facts;
}

std::string businessKeyIdOfFile(const std::string& path) {
  KeyHolder holder;
  return loadKeyFile(path, holder).failed() ? std::string() : businessKeyIdOf(holder.key);
}

}  // namespace business
