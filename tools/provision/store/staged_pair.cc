#include "tools/provision/store/staged_pair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE, from glibc 2.28 on
#include <vector>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "common/unique_fd.h"
#include "keystore/business_key.h"
#include "keystore/business_key_id.h"
#include "records/record_file.h"
#include "records/slot_layout.h"
#include "tools/provision/store/key_holder.h"
#include "tools/provision/system/stopped.h"

#if !defined(RENAME_NOREPLACE)
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace business {
namespace {

// The two files of a pair, by the names the device reads them under, with the operand each
// comes from.
struct PairFile {
  const char* name;
  const char* operand;
  const std::string& path;
};

// Reads the input at |path| whole, as the loaders open it: a regular file, not through a
// symbolic link, no larger than a record store.
bool readInput(const std::string& path, Bytes* bytes, int* error) {
  UniqueFd fd;
  const FileOpenFacts opened =
      openRegularFileForReading(FileAt::path(path), 0, kRecordFileSize, fd);
  if (opened.failed()) {
    *error = opened.file.error;
    return false;
  }
  bytes->resize(static_cast<std::size_t>(opened.status.st_size));
  errno = 0;  // a file that ends early sets none
  if (readFully(fd.get(), *bytes)) return true;
  *error = errno;
  return false;
}

// Creates |name| in |directory| exclusively with mode 0600 and makes |contents| durable in it.
bool writeNewFile(int directory, const char* name, ByteView contents, int* error) {
  UniqueFd file(
      ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) {
    *error = errno;
    return false;
  }
  const bool written = writeFully(file.get(), contents) && ::fchmod(file.get(), 0600) == 0 &&
                       ::fsync(file.get()) == 0;
  const int writeError = errno;
  const bool closed = file.closeNow() == 0;
  if (written && closed) return true;
  *error = written ? errno : writeError;
  return false;
}

// Whether |name| is still there in |directory| after its removal failed: only what is there is
// named as left.
bool stillThere(int directory, const char* name) {
  struct stat status {};
  return ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Removes a staging directory of this tool: its two files, then itself. What is left goes
// into |left| when given, as names inside the parent, with the error of its removal.
void removeStaging(int parent, const std::string& name, std::vector<StagingLeft>* left) {
  const auto leave = [left](std::string path, int error) {
    if (left != nullptr) left->push_back({std::move(path), error});
  };
  if (const UniqueFd staging = openDirectory({parent, name}); staging.valid()) {
    for (const char* file : {kBusinessKeyFileName, kRecordFileName}) {
      if (::unlinkat(staging.get(), file, 0) != 0) {
        const int error = errno;
        if (stillThere(staging.get(), file)) leave(name + "/" + file, error);
      }
    }
  }
  // A directory that could not be opened is named with everything in it.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) {
    const int error = errno;
    if (stillThere(parent, name.c_str())) leave(name + "/", error);
  }
}

// Whether |name| is the name of a staging directory of some DIR: "<DIR>.tmp.<pid>.<tag>".
bool isStagingName(std::string_view name) {
  const std::size_t infix = name.rfind(".tmp.");
  return infix != std::string_view::npos && infix > 0 &&
         isTemporaryNameOf(name, name.substr(0, infix));
}

// Removes the staging directories that killed runs left in |parent|, of any DIR; called under
// the lock, which a run in progress holds.
void removeLeftoverStagings(int parent) {
  std::vector<std::string> names;
  listDirectory(parent, names);
  for (const std::string& leftover : names) {
    struct stat status {};
    if (isStagingName(leftover) &&
        ::fstatat(parent, leftover.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
      removeStaging(parent, leftover, nullptr);
    }
  }
}

// Copies both inputs into the new directory |staging| and checks that the copy inspects to
// |report|.
StageFacts fillStaging(int staging, const std::array<PairFile, 2>& files,
                       const std::string& report) {
  for (const PairFile& file : files) {
    Bytes contents;
    int error = 0;
    StageStep failed = StageStep::None;
    if (!readInput(file.path, &contents, &error)) {
      failed = StageStep::ReadInput;
    } else if (!writeNewFile(staging, file.name, contents, &error)) {
      failed = StageStep::WriteFile;
    }
    if (failed != StageStep::None) {
      StageFacts facts = stopped<StageFacts>(failed, error);
      facts.file = file.operand;
      return facts;
    }
  }
  if (::fsync(staging) != 0) return stopped<StageFacts>(StageStep::Sync, errno);
  StageFacts facts;
  facts.readBack.result = inspectStore({staging, kBusinessKeyFileName}, {staging, kRecordFileName});
  facts.readBack.key.load = facts.readBack.result.keyFacts;
  if (facts.readBack.failed()) {
    facts.step = StageStep::ReadBack;
  } else if (facts.readBack.result.report != report) {
    facts.step = StageStep::Differs;
  } else {
    // The ID of the key as staged, read from the copy that was just checked.
    KeyHolder holder;
    facts.readBack.key.load =
        loadBusinessKeyAt({staging, kBusinessKeyFileName}, KeyCreation::Refused, holder.key);
    if (facts.readBack.key.load.failed()) {
      facts.step = StageStep::ReadBack;
      facts.readBack.result.status = kBusinessKeyUnavailable;
    } else {
      facts.keyId = businessKeyIdOf(holder.key);
    }
  }
  return facts;
}

}  // namespace

StageFacts stagePair(const UniqueFd& parent, const std::string& keyPath,
                     const std::string& recordsPath, const std::string& directory,
                     const std::string& report, const std::function<bool()>& mayGoOn) {
  const std::string name = directory.substr(directory.rfind('/') + 1);
  removeLeftoverStagings(parent.get());
  if (!mayGoOn()) return stopped<StageFacts>(StageStep::Cancelled);
  std::uint8_t tagBytes[4];
  if (!randomBytes(tagBytes)) return stopped<StageFacts>(StageStep::Name);
  std::uint32_t tag = 0;
  ByteReader(tagBytes).readU32(&tag);
  const std::string staging = temporaryPathFor(name, ::getpid(), tag);
  if (::mkdirat(parent.get(), staging.c_str(), 0700) != 0) {
    return stopped<StageFacts>(StageStep::Create, errno);
  }
  StageFacts facts;
  const UniqueFd stagingFd = openDirectory({parent.get(), staging});
  // mkdir's mode passes through the umask; the directory's is set exactly.
  if (!stagingFd.valid() || ::fchmod(stagingFd.get(), 0700) != 0) {
    facts = stopped<StageFacts>(StageStep::Create, errno);
  } else {
    facts = fillStaging(stagingFd.get(),
                        {PairFile{kBusinessKeyFileName, "KEYFILE", keyPath},
                         PairFile{kRecordFileName, "RECORDS", recordsPath}},
                        report);
  }
  if (facts.step == StageStep::None && !mayGoOn()) {
    facts = stopped<StageFacts>(StageStep::Cancelled);
  }
  if (facts.step == StageStep::None &&
      ::syscall(SYS_renameat2, parent.get(), staging.c_str(), parent.get(), name.c_str(),
                static_cast<unsigned>(RENAME_NOREPLACE)) != 0) {
    facts = stopped<StageFacts>(
        errno == EEXIST || errno == ENOTEMPTY ? StageStep::Exists : StageStep::Rename, errno);
  }
  facts.staging = staging;
  if (facts.step != StageStep::None) {
    removeStaging(parent.get(), staging, &facts.left);
    return facts;
  }
  if (::fsync(parent.get()) != 0) {
    StageFacts synced = stopped<StageFacts>(StageStep::SyncParent, errno);
    synced.keyId = facts.keyId;
    return synced;
  }
  return facts;
}

}  // namespace business
