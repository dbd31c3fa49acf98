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

// The facts of a call that stopped at |step|; a read's outcome is then Failed.
DeploymentFacts stoppedAt(DeploymentStep step, RefusedFile file = {}) {
  return {step, file, DeploymentReadResult::Failed};
}

DeploymentFacts readAs(DeploymentReadResult result) { return {DeploymentStep::None, {}, result}; }

bool matchesPrivateMetadata(const struct stat& status, const PrivateMetadata& expected) {
  // 07777 drops the file type but keeps the setuid, setgid and sticky bits: a regular file of
  // st_mode 0100600 compares as 0600.
  return status.st_uid == expected.uid && status.st_gid == expected.gid &&
         (status.st_mode & 07777) == expected.mode;
}

bool beginsWith(ByteView data, ByteView prefix) {
  // The size test must come first, as first() may not ask for more bytes than |data| has.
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
  // The finish calls work from the keyed context alone, so the key bytes can go before any payload
  // is processed.
  wipeContainerKey(key);
  return keyed;
}

// The parts of a file that passed the format and length checks.
struct SealedRecordView {
  // The parts are views into the file's buffer, so they are good only while that buffer lives and
  // keeps its size.
  ByteView header;
  ByteView nonce;
  ByteView ciphertext;
  ByteView tag;
};

// Splits a file that begins with "DINREC" into its parts, checking format version and length.
// Returns the step at which a file fails, or None.
DeploymentStep splitSealedRecord(ByteView file, SealedRecordView* record) {
  // A file too short for header and tag counts as a format error too. Passing this check means at
  // least 40 bytes, so the header reads below stay inside the file.
  if (file.size() < kDeploymentOverhead || !beginsWith(file, kDeploymentMagicAndVersion)) {
    return DeploymentStep::Format;
  }
  ByteReader reader(file);
  std::uint32_t length = 0;
  reader.skip(kDeploymentNonceOffset);
  reader.readBytes(kGcmNonceSize, &record->nonce);
  reader.readU32(&length);
  // The length must account for every byte: a field of 100 needs a file of exactly 140, so neither
  // a cut file nor trailing data passes. The reader now stands at offset 24, where the ciphertext
  // begins.
  if (length == 0 || length > kDeploymentMaxPayload ||
      file.size() != std::size_t{length} + kDeploymentOverhead) {
    return DeploymentStep::Length;
  }
  record->header = file.first(kDeploymentHeaderSize);
  reader.readBytes(length, &record->ciphertext);
  reader.readBytes(kDeploymentTagSize, &record->tag);
  return DeploymentStep::None;
}

}  // namespace

void buildContainerKey(ContainerKey& buffer) {
  for (std::size_t i = 0; i < kContainerKeySize; ++i) {
    buffer[i] = static_cast<std::uint8_t>(kContainerKeyTableA[i] ^ kContainerKeyTableB[i]);
  }
}

void wipeContainerKey(ContainerKey& buffer) { secureWipe(buffer.data(), buffer.size()); }

DeploymentFacts readDeploymentRecordAt(const FileAt& file,
                                       const std::optional<PrivateMetadata>& expected,
                                       SecretBytes& payload) {
  payload.clear();
  UniqueFd fd;
  const FileOpenFacts found = openRegularFileForReading(file, 1, kDeploymentMaxFileSize, fd);
  switch (found.step) {
    case FileOpenStep::None:
      break;
    case FileOpenStep::Open:
      if (found.file.error == ENOENT) return readAs(DeploymentReadResult::Missing);
      return stoppedAt(DeploymentStep::Open, found.file);
    case FileOpenStep::TypeOrSize:
      return stoppedAt(DeploymentStep::TypeOrSize, found.file);
  }
  if (expected && !matchesPrivateMetadata(found.status, *expected)) {
    fd.reset();
    return stoppedAt(DeploymentStep::PrivateMetadata);
  }

  // The file of an unsealed record is the payload itself, so it is held as a secret too.
  SecretBytes bytes(static_cast<std::size_t>(found.status.st_size));
  errno = 0;  // a file that ends early sets none
  const bool complete = readFully(fd.get(), bytes);
  const int readError = errno;
  fd.reset();
  if (!complete) return stoppedAt(DeploymentStep::Read, {readError, 0, 0});

  if (!beginsWith(bytes, ByteView(kDeploymentMagicAndVersion).first(kDeploymentMagicSize))) {
    payload = std::move(bytes);
    return readAs(DeploymentReadResult::Plain);
  }
  SealedRecordView record;
  if (const DeploymentStep split = splitSealedRecord(bytes, &record);
      split != DeploymentStep::None) {
    return stoppedAt(split);
  }

  GcmContext context = newGcmContext();
  if (!context) return stoppedAt(DeploymentStep::AllocateContext);
  SecretBytes plaintext(record.ciphertext.size());
  bool opened = keyWithContainerKey(context, GcmDirection::Open, record.nonce) &&
                finishGcmOpen(context, record.header, record.ciphertext, record.tag, plaintext);
  context.reset();
  if (!opened) {
    secureWipeContents(plaintext);
    return stoppedAt(DeploymentStep::Authenticate);
  }
  payload = std::move(plaintext);
  return readAs(DeploymentReadResult::Opened);
}

DeploymentReadResult readDeploymentRecord(const std::string& path,
                                          const std::optional<PrivateMetadata>& expected,
                                          SecretBytes* payload, std::string* errorText) {
  if (payload == nullptr) {
    setErrorText(errorText, deploymentMessage(stoppedAt(DeploymentStep::OutputMissing)));
    return DeploymentReadResult::Failed;
  }
  clearErrorText(errorText);
  const DeploymentFacts facts = readDeploymentRecordAt(FileAt::path(path), expected, *payload);
  if (facts.failed()) setErrorText(errorText, deploymentMessage(facts));
  return facts.result;
}

DeploymentReadResult readDeploymentRecord(const std::string& path, SecretBytes* payload,
                                          std::string* errorText) {
  return readDeploymentRecord(path, std::nullopt, payload, errorText);
}

DeploymentFacts sealDeploymentImage(ByteView payload, Bytes& image) {
  if (payload.empty() || payload.size() > kDeploymentMaxPayload) {
    return stoppedAt(DeploymentStep::PlaintextSize);
  }

  image.assign(payload.size() + kDeploymentOverhead, 0);
  const MutableByteView whole(image);
  std::array<std::uint8_t, kGcmNonceSize> nonce;
  if (!randomBytes(nonce)) return stoppedAt(DeploymentStep::GenerateNonce);
  ByteWriter header(whole.first(kDeploymentHeaderSize));
  header.writeBytes(kDeploymentMagicAndVersion);
  header.writeBytes(nonce);
  header.writeU32(static_cast<std::uint32_t>(payload.size()));

  GcmContext context = newGcmContext();
  if (!context) return stoppedAt(DeploymentStep::AllocateContext);
  const bool sealed = keyWithContainerKey(context, GcmDirection::Seal, nonce) &&
                      finishGcmSeal(context, whole.first(kDeploymentHeaderSize), payload,
                                    whole.subspan(kDeploymentHeaderSize, payload.size()),
                                    whole.last(kDeploymentTagSize));
  context.reset();
  if (!sealed) return stoppedAt(DeploymentStep::Encrypt);
  return {};
}

DeploymentFacts replaceDeploymentRecord(const std::string& path, ByteView payload) {
  Bytes image;
  if (const DeploymentFacts sealed = sealDeploymentImage(payload, image); sealed.failed()) {
    return sealed;
  }

  // The temporary file is named after the nonce's first bytes.
  ByteReader nonceReader(ByteView(image).subspan(kDeploymentNonceOffset, kGcmNonceSize));
  std::uint32_t nonceTag = 0;
  nonceReader.readU32(&nonceTag);
  const std::string temporaryPath = temporaryPathFor(path, ::getpid(), nonceTag);
  const ReplaceFacts replaced = replaceFileDurably(path, temporaryPath, image);
  const RefusedFile error{replaced.error, 0, 0};
  switch (replaced.step) {
    case ReplaceStep::None:
      return {};
    case ReplaceStep::CreateTemporary:
      return stoppedAt(DeploymentStep::CreateTemporary, error);
    case ReplaceStep::WriteTemporary:
      return stoppedAt(DeploymentStep::WriteTemporary, error);
    case ReplaceStep::Rename:
      return stoppedAt(DeploymentStep::Replace, error);
    case ReplaceStep::OpenDirectory:
      return stoppedAt(DeploymentStep::OpenDirectory, error);
    case ReplaceStep::SyncDirectory:
      return stoppedAt(DeploymentStep::SyncDirectory, error);
  }
  return stoppedAt(DeploymentStep::WriteTemporary, error);
}

bool writeDeploymentRecord(const std::string& path, ByteView payload, std::string* errorText) {
  clearErrorText(errorText);
  const DeploymentFacts facts = replaceDeploymentRecord(path, payload);
  if (facts.failed()) setErrorText(errorText, deploymentMessage(facts));
  return !facts.failed();
}

std::string deploymentMessage(const DeploymentFacts& facts) {
  const auto withErrno = [&facts](std::string_view operation) {
    return errnoMessage(operation, facts.file.error);
  };
  switch (facts.step) {
    case DeploymentStep::None:
      return {};
    case DeploymentStep::OutputMissing:
      return std::string(kDeploymentOutputNull);
    case DeploymentStep::Open:
      return withErrno(kOpenDeploymentRecord);
    case DeploymentStep::TypeOrSize:
      return std::string(kDeploymentTypeOrSizeInvalid);
    case DeploymentStep::PrivateMetadata:
      return std::string(kDeploymentMetadataInvalid);
    case DeploymentStep::Read:
      return std::string(kDeploymentReadTruncated);
    case DeploymentStep::Format:
      return std::string(kDeploymentFormatUnsupported);
    case DeploymentStep::Length:
      return std::string(kDeploymentLengthInvalid);
    case DeploymentStep::AllocateContext:
      return std::string(kGcmContextUnavailable);
    case DeploymentStep::Authenticate:
      return std::string(kDeploymentAuthenticationFailed);
    case DeploymentStep::PlaintextSize:
      return std::string(kDeploymentPlaintextSizeInvalid);
    case DeploymentStep::GenerateNonce:
      return std::string(kDeploymentNonceUnavailable);
    case DeploymentStep::Encrypt:
      return std::string(kDeploymentEncryptionFailed);
    case DeploymentStep::CreateTemporary:
      return withErrno(kCreateDeploymentRecord);
    case DeploymentStep::WriteTemporary:
      return withErrno(kWriteDeploymentRecord);
    case DeploymentStep::Replace:
      return withErrno(kReplaceDeploymentRecord);
    case DeploymentStep::OpenDirectory:
      return withErrno(kOpenDeploymentDirectory);
    case DeploymentStep::SyncDirectory:
      return withErrno(kSyncDeploymentDirectory);
  }
  return std::string(kDeploymentWriteFailed);
}

}  // namespace business
