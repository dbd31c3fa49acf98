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

DeploymentReadResult failRead(std::string* errorText, std::string_view message) {
  setErrorText(errorText, message);
  return DeploymentReadResult::Failed;
}

bool fail(std::string* errorText, std::string_view message) {
  setErrorText(errorText, message);
  return false;
}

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
// Returns the message for a file that fails, or an empty view on success.
std::string_view splitSealedRecord(ByteView file, SealedRecordView* record) {
  if (file.size() < kDeploymentOverhead || !beginsWith(file, kDeploymentMagicAndVersion)) {
    return "deployment record has an unsupported encrypted format";
  }
  ByteReader reader(file);
  std::uint32_t length = 0;
  reader.skip(kDeploymentNonceOffset);
  reader.readBytes(kGcmNonceSize, &record->nonce);
  reader.readU32(&length);
  if (length == 0 || length > kDeploymentMaxPayload ||
      file.size() != std::size_t{length} + kDeploymentOverhead) {
    return "deployment record encrypted length is invalid";
  }
  record->header = file.first(kDeploymentHeaderSize);
  reader.readBytes(length, &record->ciphertext);
  reader.readBytes(kDeploymentTagSize, &record->tag);
  return {};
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
                                          SecretBytes* payload, std::string* errorText) {
  if (payload == nullptr) return failRead(errorText, "deployment record output is null");
  payload->clear();
  clearErrorText(errorText);

  UniqueFd fd;
  struct stat status {};
  switch (openRegularFileForReading(path, 1, kDeploymentMaxFileSize, &fd, &status)) {
    case FileOpenStatus::Opened:
      break;
    case FileOpenStatus::OpenFailed:
      if (errno == ENOENT) return DeploymentReadResult::Missing;
      return failRead(errorText, errnoMessage("open deployment record"));
    case FileOpenStatus::InvalidTypeOrSize:
      return failRead(errorText, "deployment record has an invalid type or size");
  }
  if (expected && !matchesPrivateMetadata(status, *expected)) {
    fd.reset();
    return failRead(errorText, "deployment record private metadata is invalid");
  }

  // The file of an unsealed record is the payload itself, so it is held as a secret too.
  SecretBytes file(static_cast<std::size_t>(status.st_size));
  const bool complete = readFully(fd.get(), file);
  fd.reset();
  if (!complete) return failRead(errorText, "deployment record read was truncated");

  if (!beginsWith(file, ByteView(kDeploymentMagicAndVersion).first(kDeploymentMagicSize))) {
    *payload = std::move(file);
    return DeploymentReadResult::Plain;
  }
  SealedRecordView record;
  if (std::string_view message = splitSealedRecord(file, &record); !message.empty()) {
    return failRead(errorText, message);
  }

  GcmContext context = newGcmContext();
  if (!context) return failRead(errorText, "unable to allocate AES-GCM context");
  SecretBytes plaintext(record.ciphertext.size());
  bool opened = keyWithContainerKey(context, GcmDirection::Open, record.nonce) &&
                finishGcmOpen(context, record.header, record.ciphertext, record.tag, plaintext);
  context.reset();
  if (!opened) {
    secureWipeContents(plaintext);
    return failRead(errorText, "deployment record authentication failed");
  }
  *payload = std::move(plaintext);
  return DeploymentReadResult::Opened;
}

DeploymentReadResult readDeploymentRecord(const std::string& path, SecretBytes* payload,
                                          std::string* errorText) {
  return readDeploymentRecord(path, std::nullopt, payload, errorText);
}

bool writeDeploymentRecord(const std::string& path, ByteView payload, std::string* errorText) {
  clearErrorText(errorText);
  if (payload.empty() || payload.size() > kDeploymentMaxPayload) {
    return fail(errorText, "deployment record plaintext size is invalid");
  }

  Bytes image(payload.size() + kDeploymentOverhead, 0);
  const MutableByteView whole(image);
  std::array<std::uint8_t, kGcmNonceSize> nonce;
  if (!randomBytes(nonce)) return fail(errorText, "unable to generate deployment record nonce");
  ByteWriter header(whole.first(kDeploymentHeaderSize));
  header.writeBytes(kDeploymentMagicAndVersion);
  header.writeBytes(nonce);
  header.writeU32(static_cast<std::uint32_t>(payload.size()));

  GcmContext context = newGcmContext();
  if (!context) return fail(errorText, "unable to allocate AES-GCM context");
  const bool sealed = keyWithContainerKey(context, GcmDirection::Seal, nonce) &&
                      finishGcmSeal(context, whole.first(kDeploymentHeaderSize), payload,
                                    whole.subspan(kDeploymentHeaderSize, payload.size()),
                                    whole.last(kDeploymentTagSize));
  context.reset();
  if (!sealed) return fail(errorText, "unable to encrypt deployment record");

  ByteReader nonceReader(nonce);
  std::uint32_t nonceTag = 0;
  nonceReader.readU32(&nonceTag);
  const std::string temporaryPath = temporaryPathFor(path, ::getpid(), nonceTag);
  switch (replaceFileDurably(path, temporaryPath, image)) {
    case ReplaceStep::Done:
      return true;
    case ReplaceStep::CreateTemporary:
      return fail(errorText, errnoMessage("create encrypted deployment record"));
    case ReplaceStep::WriteTemporary:
      return fail(errorText, errnoMessage("write encrypted deployment record"));
    case ReplaceStep::Rename:
      return fail(errorText, errnoMessage("replace deployment record"));
    case ReplaceStep::OpenDirectory:
      return fail(errorText, errnoMessage("open deployment record directory"));
    case ReplaceStep::SyncDirectory:
      return fail(errorText, errnoMessage("sync deployment record directory"));
  }
  return fail(errorText, "unable to write deployment record");
}

}  // namespace business
