#pragma once

// The business key file is a deployment record whose payload is exactly 40 bytes:
//
//   offset  width  content
//        0      8  magic "BUSKEY" 0x01 0x00, compared as one value
//        8     32  the business key

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/business_key_buffer.h"
#include "container/deployment_record.h"

namespace business {

inline constexpr std::array<std::uint8_t, 8> kBusinessKeyMagic = {'B', 'U', 'S',  'K',
                                                                  'E', 'Y', 0x01, 0x00};
inline constexpr std::size_t kBusinessKeyPayloadSize = kBusinessKeyMagic.size() + kBusinessKeySize;
static_assert(kBusinessKeyPayloadSize == 40);

// The key file's name in the data directory, beside the record file.
inline constexpr char kBusinessKeyFileName[] = ".key";

inline constexpr std::string_view kBusinessKeyMissingOrInvalid =
    "business key is missing or invalid";
inline constexpr std::string_view kBusinessKeyGenerationFailed = "unable to generate business key";

// Why loadBusinessKey gave no key.
enum class BusinessKeyStep : std::uint8_t {
  None,      // the key was loaded or created
  NullKey,   // no key buffer was given
  Missing,   // there is no key file and creation was not allowed
  Unsealed,  // the file is not a sealed container
  NotAKey,   // the container opened, but its payload is no business key payload
  Read,      // the reader failed; the deployment facts say where
  Generate,  // the random source failed
  Write,     // the writer failed; the deployment facts say where
};

// BusinessKeyFacts is what a caller that wants more than the message learns of a load.
struct BusinessKeyFacts {
  BusinessKeyStep step = BusinessKeyStep::None;
  DeploymentFacts deployment;  // of the read, or of the write when step is Write

  bool failed() const { return step != BusinessKeyStep::None; }
};

// Whether a load may create the key file when there is none.
enum class KeyCreation : std::uint8_t { Refused, Allowed };

// loadBusinessKey reads the key file at |path| into |key|. When |allowCreate| is true and no
// file exists, it generates a random key and stores it at |path| first. True exactly when |key|
// holds the business key. A null |key| fails at once and leaves the error text as it was. A key
// file that exists but is rejected is never rewritten. |facts|, when given, says why a load
// failed.
bool loadBusinessKey(const std::string& path, bool allowCreate, BusinessKey* key,
                     std::string* errorText, BusinessKeyFacts* facts = nullptr);

// The same load for a caller that decides from what happened rather than from a message: the
// facts, whose step is None exactly when |key| holds the business key.
BusinessKeyFacts loadBusinessKey(const std::string& path, KeyCreation creation, BusinessKey& key);
// loadBusinessKeyAt is loadBusinessKey without creation, for the key file that is the entry
// |name| of the directory open as |directory|: a reader that opens the record file through the
// same descriptor reads a key and a store of one directory.
bool loadBusinessKeyAt(int directory, const std::string& name, BusinessKey* key,
                       std::string* errorText, BusinessKeyFacts* facts = nullptr);

// wipeBusinessKey zeroes the 32 bytes at |key| with stores the compiler may not remove; it does
// nothing for a null pointer.
void wipeBusinessKey(BusinessKey* key);

}  // namespace business
