#include "installer/pair_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/crypto.h"
#include "container/deployment_record.h"
#include "keystore/business_key_id.h"
#include "records/record_file.h"

namespace business {
namespace {

constexpr std::size_t kPairNameDigits = 16;

std::string hexOf(ByteView bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

// Reads the whole file |name| of |directory|, which holds no more than any file of a pair may;
// StagedFile, with what was found of the file, when it cannot.
InstallFacts readStagedFile(int directory, const char* name, Bytes& bytes) {
  UniqueFd fd;
  const FileOpenFacts opened =
      openRegularFileForReading({directory, name}, 0, kDeploymentMaxFileSize, fd);
  StagedFileFacts found{opened.step, opened.file};
  if (!opened.failed()) {
    bytes.resize(static_cast<std::size_t>(opened.status.st_size));
    if (readFully(fd.get(), bytes)) return {};
    found.file = {errno, static_cast<std::uint32_t>(S_IFREG), bytes.size()};
  }
  InstallFacts facts = stoppedAt(InstallStep::StagedFile, found.file.error, name);
  facts.staged = found;
  return facts;
}

// Writes |bytes| as the new file |name| of the copy open as |copy| and syncs it; Copy, about
// |entry|, when it cannot.
InstallFacts writeNewFile(int copy, const char* name, ByteView bytes, const std::string& entry) {
  UniqueFd fd(::openat(copy, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return stoppedAt(InstallStep::Copy, errno, entry);
  if (!writeFully(fd.get(), bytes)) {
    return stoppedAt(InstallStep::Copy, errno != 0 ? errno : EIO, entry);
  }
  if (::fsync(fd.get()) != 0 || fd.closeNow() != 0) {
    return stoppedAt(InstallStep::Copy, errno, entry);
  }
  return {};
}

}  // namespace

InstallFacts readStagedPair(int directory, PairBytes& bytes) {
  for (std::size_t i = 0; i < kPairFileNames.size(); ++i) {
    if (InstallFacts unread = readStagedFile(directory, kPairFileNames[i], bytes.files[i]);
        unread.failed()) {
      return unread;
    }
  }
  return {};
}

std::string pairNameOf(const PairBytes& bytes) {
  Bytes both = bytes.files[0];
  both.insert(both.end(), bytes.files[1].begin(), bytes.files[1].end());
  const Sha256Digest digest = sha256(both);
  return std::string(kPairPrefix) + hexOf(ByteView(digest).first(kPairNameDigits / 2));
}

InstallFacts writeCopy(const InstallDirectory& install, const PairBytes& bytes,
                       std::string& copyName, PairFacts& pair) {
  const int parent = install.directory.get();
  copyName = std::string(kCopyPrefix) + std::to_string(::getpid()) + "-" +
             pairNameOf(bytes).substr(kPairPrefix.size());
  if (::mkdirat(parent, copyName.c_str(), 0700) != 0) {
    return stoppedAt(InstallStep::Copy, errno, copyName);
  }
  const UniqueFd copy = openDirectory({parent, copyName});
  InstallFacts facts =
      copy.valid() ? InstallFacts{} : stoppedAt(InstallStep::Copy, errno, copyName);
  for (std::size_t i = 0; !facts.failed() && i < kPairFileNames.size(); ++i) {
    facts = writeNewFile(copy.get(), kPairFileNames[i], bytes.files[i],
                         inDirectory(copyName, kPairFileNames[i]));
  }
  if (!facts.failed()) {
    facts = checkPairAt(copy.get(), pair);
    if (facts.failed()) {
      facts.inCopy = true;
      facts.copyName = copyName;
      facts.keyFacts.kind = kindOfFileStart(asText(bytes.files[0]));
    }
  }
  if (!facts.failed() && ::fsync(copy.get()) != 0) facts = stoppedAt(InstallStep::CopySync, errno);
  if (facts.failed()) removePair(parent, copyName);
  return facts;
}

InstallFacts comparePair(int installDirectory, const std::string& name, const PairBytes& bytes,
                         bool& same) {
  same = false;
  const UniqueFd pair = openDirectory({installDirectory, name});
  // Nothing there, or no directory of a pair: another pair's bytes could not be there either.
  if (!pair.valid()) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return {};
    return stoppedAt(InstallStep::PairRead, errno, name);
  }
  PairBytes held;
  if (const InstallFacts found = readStagedPair(pair.get(), held); found.failed()) {
    const int error = found.staged.file.error;
    if (error == 0 || error == ENOENT) return {};
    return stoppedAt(InstallStep::PairRead, error, inDirectory(name, found.entry));
  }
  same = held.files == bytes.files;
  return {};
}

InstallFacts checkPairAt(int directory, PairFacts& pair) {
  InstallFacts checked;
  BusinessKey key{};
  checked.keyFacts.load =
      loadBusinessKeyAt({directory, kBusinessKeyFileName}, KeyCreation::Refused, key);
  if (checked.keyFacts.load.failed()) {
    checked.step = InstallStep::KeyRefused;
    checked.entry = kBusinessKeyFileName;
    return checked;
  }
  pair.keyId = businessKeyIdOf(key);
  checked.recordFacts = loadBusinessRecordsAt({directory, kRecordFileName}, key, checked.records);
  wipeBusinessKey(&key);
  if (checked.recordFacts.failed()) {
    checked.step = InstallStep::StoreRefused;
    checked.entry = kRecordFileName;
    return checked;
  }
  pair.activeRecords = countActiveRecords(checked.records);
  return checked;
}

}  // namespace business
