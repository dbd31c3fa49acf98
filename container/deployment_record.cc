#include "container/deployment_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/error_text.h"
#include "common/file_io.h"

namespace business {
namespace {

using ContainerKey = std::array<std::uint8_t, kContainerKeySize>;

// Records where a call stopped: the message for the error text, the step and errno for facts.
struct Outcome {
  std::string* errorText;
  DeploymentFacts* facts;

  void stop(DeploymentStep step, std::string_view message, RefusedFile file = {}) const {
    setErrorText(errorText, message);
    if (facts != nullptr) *facts = {step, file};
  }
  // An errno message for |operation|, with the errno of the failed call.
  void stopWithErrno(DeploymentStep step, std::string_view operation, int error) const {
    setErrorText(errorText, errnoMessage(operation, error));
    if (facts != nullptr) *facts = {step, {error, 0, 0}};
  }
  DeploymentReadResult failRead(DeploymentStep step, std::string_view message,
                                RefusedFile file = {}) const {
    stop(step, message, file);
    return DeploymentReadResult::Failed;
  }
  bool fail(DeploymentStep step, std::string_view message) const {
    stop(step, message);
    return false;
  }
};

bool matchesPrivateMetadata(const struct stat& status, const PrivateMetadata& expected) {
  return status.st_uid == expected.uid && status.st_gid == expected.gid &&
         (status.st_mode & 07777) == expected.mode;
}

bool beginsWith(ByteView data, ByteView prefix) {
  return data.size() >= prefix.size() && std::ranges::equal(data.first(prefix.size()), prefix);
}

// Runs the keyed part of one GCM operation under the container key, which exists only while
// the context is keyed. The key is built even when selecting the cipher failed, and wiped on
// every path.
bool keyWithContainerKey(const GcmContext& context, GcmDirection direction, ByteView nonce) {
  const bool selected = selectAes256Gcm(context, direction);
  ContainerKey key;
  buildContainerKey(key);
  const bool keyed = selected && keyGcm(context, direction, key, nonce);
  wipeContainerKey(key);
  return keyed;
}

// The parts of a file that passed the format and length checks.
struct SealedRecordView {
  ByteView header;
  ByteView nonce;
  ByteView ciphertext;
  ByteView tag;
};

// Splits a file that begins with "DINREC" into its parts, checking format version and length.
// Returns the step at which a file fails, or None.
DeploymentStep splitSealedRecord(ByteView file, SealedRecordView* record) {
  if (file.size() < kDeploymentOverhead || !beginsWith(file, kDeploymentMagicAndVersion)) {
    return DeploymentStep::Format;
  }
  ByteReader reader(file);
  std::uint32_t length = 0;
  reader.skip(kDeploymentNonceOffset);
  reader.readBytes(kGcmNonceSize, &record->nonce);
  reader.readU32(&length);
  if (length == 0 || length > kDeploymentMaxPayload ||
      file.size() != std::size_t{length} + kDeploymentOverhead) {
    return DeploymentStep::Length;
  }
  record->header = file.first(kDeploymentHeaderSize);
  reader.readBytes(length, &record->ciphertext);
  reader.readBytes(kDeploymentTagSize, &record->tag);
  return DeploymentStep::None;
}

// The read once the file is named: |open| opens it as openRegularFileForReading does, by path or
// through a directory descriptor.
template <typename Open>
DeploymentReadResult readWith(const Open& open, const std::optional<PrivateMetadata>& expected,
                              SecretBytes* payload, std::string* errorText,
                              DeploymentFacts* facts) {
  const Outcome outcome{errorText, facts};
  if (facts != nullptr) *facts = {};
  if (payload == nullptr)
    return outcome.failRead(DeploymentStep::OutputMissing, kDeploymentOutputNull);
  payload->clear();
  clearErrorText(errorText);

  UniqueFd fd;
  const FileOpenFacts found = open(fd);
  switch (found.step) {
    case FileOpenStep::None:
      break;
    case FileOpenStep::Open:
      if (found.file.error == ENOENT) return DeploymentReadResult::Missing;
      outcome.stopWithErrno(DeploymentStep::Open, kOpenDeploymentRecord, found.file.error);
      return DeploymentReadResult::Failed;
    case FileOpenStep::TypeOrSize:
      return outcome.failRead(DeploymentStep::TypeOrSize, kDeploymentTypeOrSizeInvalid, found.file);
  }
  const struct stat& status = found.status;
  if (expected && !matchesPrivateMetadata(status, *expected)) {
    fd.reset();
    return outcome.failRead(DeploymentStep::PrivateMetadata, kDeploymentMetadataInvalid);
  }

  // The file of an unsealed record is the payload itself, so it is held as a secret too.
  SecretBytes file(static_cast<std::size_t>(status.st_size));
  errno = 0;  // a file that ends early sets none
  const bool complete = readFully(fd.get(), file);
  const int readError = errno;
  fd.reset();
  if (!complete) {
    return outcome.failRead(DeploymentStep::Read, kDeploymentReadTruncated, {readError, 0, 0});
  }

  if (!beginsWith(file, ByteView(kDeploymentMagicAndVersion).first(kDeploymentMagicSize))) {
    *payload = std::move(file);
    return DeploymentReadResult::Plain;
  }
  SealedRecordView record;
  switch (splitSealedRecord(file, &record)) {
    case DeploymentStep::Format:
      return outcome.failRead(DeploymentStep::Format, kDeploymentFormatUnsupported);
    case DeploymentStep::Length:
      return outcome.failRead(DeploymentStep::Length, kDeploymentLengthInvalid);
    default:
      break;
  }

  GcmContext context = newGcmContext();
  if (!context) return outcome.failRead(DeploymentStep::AllocateContext, kGcmContextUnavailable);
  SecretBytes plaintext(record.ciphertext.size());
  bool opened = keyWithContainerKey(context, GcmDirection::Open, record.nonce) &&
                finishGcmOpen(context, record.header, record.ciphertext, record.tag, plaintext);
  context.reset();
  if (!opened) {
    secureWipeContents(plaintext);
    return outcome.failRead(DeploymentStep::Authenticate, kDeploymentAuthenticationFailed);
  }
  *payload = std::move(plaintext);
  return DeploymentReadResult::Opened;
}

}  // namespace

void buildContainerKey(ContainerKey& buffer) {
  for (std::size_t i = 0; i < kContainerKeySize; ++i) {
    buffer[i] = static_cast<std::uint8_t>(kContainerKeyTableA[i] ^ kContainerKeyTableB[i]);
  }
}

void wipeContainerKey(ContainerKey& buffer) { secureWipe(buffer.data(), buffer.size()); }

DeploymentReadResult readDeploymentRecord(const std::string& path,
                                          const std::optional<PrivateMetadata>& expected,
                                          SecretBytes* payload, std::string* errorText,
                                          DeploymentFacts* facts) {
  const auto open = [&path](UniqueFd& fd) {
    return openRegularFileForReading(FileAt::path(path), 1, kDeploymentMaxFileSize, fd);
  };
  return readWith(open, expected, payload, errorText, facts);
}

DeploymentReadResult readDeploymentRecord(const std::string& path, SecretBytes* payload,
                                          std::string* errorText, DeploymentFacts* facts) {
  return readDeploymentRecord(path, std::nullopt, payload, errorText, facts);
}

DeploymentReadResult readDeploymentRecordAt(int directory, const std::string& name,
                                            SecretBytes* payload, std::string* errorText,
                                            DeploymentFacts* facts) {
  const auto open = [directory, &name](UniqueFd& fd) {
    return openRegularFileForReading({directory, name}, 1, kDeploymentMaxFileSize, fd);
  };
  return readWith(open, std::nullopt, payload, errorText, facts);
}

bool sealDeploymentRecord(ByteView payload, Bytes* image, std::string* errorText,
                          DeploymentFacts* facts) {
  const Outcome outcome{errorText, facts};
  if (facts != nullptr) *facts = {};
  clearErrorText(errorText);
  if (payload.empty() || payload.size() > kDeploymentMaxPayload) {
    return outcome.fail(DeploymentStep::PlaintextSize, kDeploymentPlaintextSizeInvalid);
  }

  image->assign(payload.size() + kDeploymentOverhead, 0);
  const MutableByteView whole(*image);
  std::array<std::uint8_t, kGcmNonceSize> nonce;
  if (!randomBytes(nonce)) {
    return outcome.fail(DeploymentStep::GenerateNonce, kDeploymentNonceUnavailable);
  }
  ByteWriter header(whole.first(kDeploymentHeaderSize));
  header.writeBytes(kDeploymentMagicAndVersion);
  header.writeBytes(nonce);
  header.writeU32(static_cast<std::uint32_t>(payload.size()));

  GcmContext context = newGcmContext();
  if (!context) return outcome.fail(DeploymentStep::AllocateContext, kGcmContextUnavailable);
  const bool sealed = keyWithContainerKey(context, GcmDirection::Seal, nonce) &&
                      finishGcmSeal(context, whole.first(kDeploymentHeaderSize), payload,
                                    whole.subspan(kDeploymentHeaderSize, payload.size()),
                                    whole.last(kDeploymentTagSize));
  context.reset();
  if (!sealed) return outcome.fail(DeploymentStep::Encrypt, kDeploymentEncryptionFailed);
  return true;
}

bool writeDeploymentRecord(const std::string& path, ByteView payload, std::string* errorText,
                           DeploymentFacts* facts) {
  const Outcome outcome{errorText, facts};
  Bytes image;
  if (!sealDeploymentRecord(payload, &image, errorText, facts)) return false;

  // The temporary file is named after the nonce's first bytes.
  ByteReader nonceReader(ByteView(image).subspan(kDeploymentNonceOffset, kGcmNonceSize));
  std::uint32_t nonceTag = 0;
  nonceReader.readU32(&nonceTag);
  const std::string temporaryPath = temporaryPathFor(path, ::getpid(), nonceTag);
  const ReplaceFacts replaced = replaceFileDurably(path, temporaryPath, image);
  const auto failWithErrno = [&](DeploymentStep step, std::string_view operation) {
    outcome.stopWithErrno(step, operation, replaced.error);
    return false;
  };
  switch (replaced.step) {
    case ReplaceStep::None:
      return true;
    case ReplaceStep::CreateTemporary:
      return failWithErrno(DeploymentStep::CreateTemporary, kCreateDeploymentRecord);
    case ReplaceStep::WriteTemporary:
      return failWithErrno(DeploymentStep::WriteTemporary, kWriteDeploymentRecord);
    case ReplaceStep::Rename:
      return failWithErrno(DeploymentStep::Replace, kReplaceDeploymentRecord);
    case ReplaceStep::OpenDirectory:
      return failWithErrno(DeploymentStep::OpenDirectory, kOpenDeploymentDirectory);
    case ReplaceStep::SyncDirectory:
      return failWithErrno(DeploymentStep::SyncDirectory, kSyncDeploymentDirectory);
  }
  return outcome.fail(DeploymentStep::WriteTemporary, kDeploymentWriteFailed);
}

}  // namespace business
