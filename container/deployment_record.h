#pragma once

// The deployment record's format, its reader and its atomic writer. A deployment record is one
// file that carries a payload of 1 to 65536 bytes sealed with AES-256-GCM under the container
// key:
//
//   offset  width  field
//        0      6  magic "DINREC"
//        6      2  format version 0x01 0x00
//        8     12  nonce (the GCM IV, random per write)
//       20      4  payload length L, big-endian, 1..65536
//       24      L  ciphertext
//   24 + L     16  tag
//
// The 24 header bytes are the additional authenticated data; nothing follows the tag, so the
// file is exactly L + 40 bytes long.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/secure_wipe.h"
#include "container/container_key_tables.h"

namespace business {

inline constexpr std::size_t kDeploymentMagicSize = 6;
inline constexpr std::size_t kDeploymentNonceOffset = 8;
inline constexpr std::size_t kDeploymentLengthOffset = 20;
inline constexpr std::size_t kDeploymentHeaderSize = 24;
inline constexpr std::size_t kDeploymentTagSize = 16;
inline constexpr std::size_t kDeploymentOverhead = kDeploymentHeaderSize + kDeploymentTagSize;
inline constexpr std::size_t kDeploymentMaxPayload = 65536;
inline constexpr std::size_t kDeploymentMaxFileSize = kDeploymentMaxPayload + kDeploymentOverhead;
static_assert(kDeploymentOverhead == 40 && kDeploymentMaxFileSize == 65576);

// The magic and the format version, compared as one 8-byte value.
inline constexpr std::array<std::uint8_t, 8> kDeploymentMagicAndVersion = {'D', 'I', 'N',  'R',
                                                                           'E', 'C', 0x01, 0x00};

enum class DeploymentReadResult {
  Missing = 0,  // the file does not exist
  Plain = 1,    // the file does not begin with "DINREC"; the payload holds its bytes
  Opened = 2,   // authenticated and decrypted; the payload holds the plaintext
  Failed = 3,   // anything else; the message is in the error text
};

// The messages of the reader and the writer, and the operations their errno messages name.
inline constexpr std::string_view kDeploymentOutputNull = "deployment record output is null";
inline constexpr std::string_view kDeploymentTypeOrSizeInvalid =
    "deployment record has an invalid type or size";
inline constexpr std::string_view kDeploymentMetadataInvalid =
    "deployment record private metadata is invalid";
inline constexpr std::string_view kDeploymentReadTruncated = "deployment record read was truncated";
inline constexpr std::string_view kDeploymentFormatUnsupported =
    "deployment record has an unsupported encrypted format";
inline constexpr std::string_view kDeploymentLengthInvalid =
    "deployment record encrypted length is invalid";
inline constexpr std::string_view kGcmContextUnavailable = "unable to allocate AES-GCM context";
inline constexpr std::string_view kDeploymentAuthenticationFailed =
    "deployment record authentication failed";
inline constexpr std::string_view kDeploymentPlaintextSizeInvalid =
    "deployment record plaintext size is invalid";
inline constexpr std::string_view kDeploymentNonceUnavailable =
    "unable to generate deployment record nonce";
inline constexpr std::string_view kDeploymentEncryptionFailed =
    "unable to encrypt deployment record";
inline constexpr std::string_view kDeploymentWriteFailed = "unable to write deployment record";
inline constexpr std::string_view kOpenDeploymentRecord = "open deployment record";
inline constexpr std::string_view kCreateDeploymentRecord = "create encrypted deployment record";
inline constexpr std::string_view kWriteDeploymentRecord = "write encrypted deployment record";
inline constexpr std::string_view kReplaceDeploymentRecord = "replace deployment record";
inline constexpr std::string_view kOpenDeploymentDirectory = "open deployment record directory";
inline constexpr std::string_view kSyncDeploymentDirectory = "sync deployment record directory";

// The step at which a read or a write stopped, each with its own message above.
enum class DeploymentStep : std::uint8_t {
  None,  // the call succeeded, or found no file (Missing)
  OutputMissing,
  Open,
  TypeOrSize,
  PrivateMetadata,
  Read,
  Format,
  Length,
  AllocateContext,
  Authenticate,
  PlaintextSize,
  GenerateNonce,
  Encrypt,
  CreateTemporary,
  WriteTemporary,
  Replace,
  OpenDirectory,
  SyncDirectory,
};

// DeploymentFacts is what a read or a write found: the step that stopped it (None when none
// did), the outcome of a read, and what the file system said (in |file|: the errno of the call
// that failed, and the type and size of a file refused for them).
struct DeploymentFacts {
  DeploymentStep step = DeploymentStep::None;
  RefusedFile file;
  DeploymentReadResult result = DeploymentReadResult::Missing;  // of a read; Failed exactly
                                                                // when |step| is not None

  bool failed() const { return step != DeploymentStep::None; }
};

// deploymentMessage is the message of the step that stopped a read or a write ("" for None):
// its own text, or the errno message of its operation, made from |facts.file.error|.
std::string deploymentMessage(const DeploymentFacts& facts);

// PrivateMetadata is the owner, group and low 12 mode bits a record file must have.
struct PrivateMetadata {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  unsigned mode = 0;
};

// readDeploymentRecordAt reads |file| whole into |payload| and tells the four outcomes apart.
// It empties |payload| first; after Missing and Failed the payload is empty. When |expected| is
// given, the file's owner, group and low 12 mode bits must match it exactly.
DeploymentFacts readDeploymentRecordAt(const FileAt& file,
                                       const std::optional<PrivateMetadata>& expected,
                                       SecretBytes& payload);

// readDeploymentRecord is the read of the file at |path| with its message: it empties |payload|
// and the error text first and writes the message of a Failed read into the error text. A null
// |payload| fails at once with its own message.
DeploymentReadResult readDeploymentRecord(const std::string& path,
                                          const std::optional<PrivateMetadata>& expected,
                                          SecretBytes* payload, std::string* errorText);
DeploymentReadResult readDeploymentRecord(const std::string& path, SecretBytes* payload,
                                          std::string* errorText);

// sealDeploymentImage seals |payload| (1 to 65536 bytes) under a fresh nonce into |image|: the
// whole file that replaceDeploymentRecord puts in place, for a caller that writes it itself.
// The steps it can stop at are PlaintextSize, GenerateNonce, AllocateContext and Encrypt.
DeploymentFacts sealDeploymentImage(ByteView payload, Bytes& image);

// replaceDeploymentRecord seals |payload| (1 to 65536 bytes) under a fresh nonce and replaces
// |path| with it atomically and durably. No step failed exactly when the record is in place and
// its directory is synced; a failed OpenDirectory or SyncDirectory leaves the new record in
// place.
DeploymentFacts replaceDeploymentRecord(const std::string& path, ByteView payload);

// writeDeploymentRecord is replaceDeploymentRecord with its message: it empties the error text
// first and writes the message of a failed step into it. True exactly when no step failed.
bool writeDeploymentRecord(const std::string& path, ByteView payload, std::string* errorText);

// buildContainerKey writes the container key into |buffer|; wipeContainerKey zeroes it with
// stores the compiler may not remove. The key exists only between the two calls.
void buildContainerKey(std::array<std::uint8_t, kContainerKeySize>& buffer);
void wipeContainerKey(std::array<std::uint8_t, kContainerKeySize>& buffer);

}  // namespace business
