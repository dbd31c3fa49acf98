#include "installer/pair_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Reads the whole file |name| of |directory|, which holds no more than any file of a pair may.
bool readFileAt(int directory, const char* name, Bytes* bytes, StagedFileFacts* facts) {
  UniqueFd fd;
  const FileOpenFacts opened =
      openRegularFileForReading({directory, name}, 0, kDeploymentMaxFileSize, fd);
  facts->open = opened.step;
  if (opened.failed()) {
    facts->file = opened.file;
    return false;
  }
  bytes->resize(static_cast<std::size_t>(opened.status.st_size));
  if (!readFully(fd.get(), *bytes)) {
    facts->file = {errno, static_cast<std::uint32_t>(S_IFREG), bytes->size()};
    return false;
  }
  return true;
}

// Writes |bytes| as the new file |name| of |directory| and syncs it.
int writeNewFile(int directory, const char* name, ByteView bytes) {
  UniqueFd fd(
      ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno;
  if (!writeFully(fd.get(), bytes)) return errno != 0 ? errno : EIO;
  if (::fsync(fd.get()) != 0) return errno;
  return fd.closeNow() == 0 ? 0 : errno;
}

}  // namespace

bool readStagedPair(int directory, PairBytes* bytes, InstallFacts* facts) {
  for (std::size_t i = 0; i < kPairFileNames.size(); ++i) {
    if (!readFileAt(directory, kPairFileNames[i], &bytes->files[i], &facts->staged)) {
      return stopInstall(facts, InstallStep::StagedFile, facts->staged.file.error,
                         kPairFileNames[i]);
    }
  }
  return true;
}

std::string pairNameOf(const PairBytes& bytes) {
  Bytes both = bytes.files[0];
  both.insert(both.end(), bytes.files[1].begin(), bytes.files[1].end());
  const Sha256Digest digest = sha256(both);
  return std::string(kPairPrefix) + hexOf(ByteView(digest).first(kPairNameDigits / 2));
}

bool writeCopy(const InstallDirectory& install, const PairBytes& bytes, std::string* copyName,
               PairFacts* pair, InstallFacts* facts) {
  const int parent = install.directory.get();
  *copyName = std::string(kCopyPrefix) + std::to_string(::getpid()) + "-" +
              pairNameOf(bytes).substr(kPairPrefix.size());
  if (::mkdirat(parent, copyName->c_str(), 0700) != 0) {
    return stopInstall(facts, InstallStep::Copy, errno, *copyName);
  }
  const UniqueFd copy(
      ::openat(parent, copyName->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  bool written = copy.valid() || stopInstall(facts, InstallStep::Copy, errno, *copyName);
  for (std::size_t i = 0; written && i < kPairFileNames.size(); ++i) {
    if (const int error = writeNewFile(copy.get(), kPairFileNames[i], bytes.files[i]); error != 0) {
      written = stopInstall(facts, InstallStep::Copy, error, *copyName + "/" + kPairFileNames[i]);
    }
  }
  if (written && !checkPairAt(copy.get(), pair, facts)) {
    facts->inCopy = true;
    facts->copyName = *copyName;
    facts->keyFacts.kind = kindOfFileStart(asText(bytes.files[0]));
    written = false;
  }
  if (written && ::fsync(copy.get()) != 0)
    written = stopInstall(facts, InstallStep::CopySync, errno);
  if (!written) removePair(parent, *copyName);
  return written;
}

bool comparePair(int installDirectory, const std::string& name, const PairBytes& bytes, bool* same,
                 InstallFacts* facts) {
  *same = false;
  const UniqueFd pair(
      ::openat(installDirectory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Nothing there, or no directory of a pair: another pair's bytes could not be there either.
  if (!pair.valid()) {
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ||
           stopInstall(facts, InstallStep::PairRead, errno, name);
  }
  PairBytes held;
  InstallFacts found;
  if (!readStagedPair(pair.get(), &held, &found)) {
    const StagedFileFacts& file = found.staged;
    const bool unreadable = file.file.error != 0 && file.file.error != ENOENT;
    return !unreadable ||
           stopInstall(facts, InstallStep::PairRead, file.file.error, name + "/" + found.entry);
  }
  *same = held.files == bytes.files;
  return true;
}

bool checkPairAt(int directory, PairFacts* pair, InstallFacts* facts) {
  BusinessKey key{};
  facts->keyFacts.load =
      loadBusinessKeyAt({directory, kBusinessKeyFileName}, KeyCreation::Refused, key);
  if (facts->keyFacts.load.failed()) {
    return stopInstall(facts, InstallStep::KeyRefused, 0, kBusinessKeyFileName);
  }
  pair->keyId = businessKeyIdOf(key);
  facts->records.clear();
  facts->recordFacts = loadBusinessRecordsAt({directory, kRecordFileName}, key, facts->records);
  wipeBusinessKey(&key);
  if (facts->recordFacts.failed())
    return stopInstall(facts, InstallStep::StoreRefused, 0, kRecordFileName);
  pair->activeRecords = static_cast<std::size_t>(
      std::count_if(facts->records.begin(), facts->records.end(),
                    [](const BusinessRecord& record) { return record.active; }));
  return true;
}

}  // namespace business
