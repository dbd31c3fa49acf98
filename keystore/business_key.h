#pragma once

// The business key store: it loads the business key from its key file, creating the file on
// request, and is the one place that knows the file's payload. The key file is a deployment
// record whose payload is exactly 40 bytes:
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

// Why a load gave no key.
enum class BusinessKeyStep : std::uint8_t {
  None,      // the key was loaded or created
  Missing,   // there is no key file and creation was not allowed
  Unsealed,  // the file is not a sealed container
  NotAKey,   // the container opened, but its payload is no business key payload
  Read,      // the reader failed; the deployment facts say where
  Generate,  // the random source failed
  Write,     // the writer failed; the deployment facts say where
};

// BusinessKeyFacts is what a load found.
struct BusinessKeyFacts {
  BusinessKeyStep step = BusinessKeyStep::None;
  DeploymentFacts deployment;  // of the read, or of the write when step is Write

  bool failed() const { return step != BusinessKeyStep::None; }
};

// Whether a load may create the key file when there is none.
enum class KeyCreation : std::uint8_t { Refused, Allowed };

// loadBusinessKeyAt reads the key file |file| into |key|. When |creation| is Allowed and no file
// exists, it generates a random key and stores it there first; only a key file named by its
// path (AT_FDCWD) is created, one named through a directory is only read. No step failed
// exactly when |key| holds the business key; |key| is written only then and on the creating
// path. A key file that exists but is rejected is never rewritten.
BusinessKeyFacts loadBusinessKeyAt(const FileAt& file, KeyCreation creation, BusinessKey& key);

// businessKeyMessage is the one message a load that found |facts| leaves in the error text (""
// when no step failed): the reader's or the writer's message where they stopped, otherwise the
// key store's own.
std::string businessKeyMessage(const BusinessKeyFacts& facts);

// loadBusinessKey is the load of the key file at |path| with its message. A null |key| fails at
// once and leaves the error text as it was.
bool loadBusinessKey(const std::string& path, bool allowCreate, BusinessKey* key,
                     std::string* errorText);

// sealBusinessKeyImage seals the key file's payload for |key| into |image|, the whole file the
// key store would write, for a caller that writes it itself (sealDeploymentImage's steps).
DeploymentFacts sealBusinessKeyImage(const BusinessKey& key, Bytes& image);

// wipeBusinessKey zeroes the 32 bytes at |key| with stores the compiler may not remove; it does
// nothing for a null pointer.
void wipeBusinessKey(BusinessKey* key);

}  // namespace business
