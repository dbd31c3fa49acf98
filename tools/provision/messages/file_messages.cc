#include "tools/provision/file_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "container/deployment_record.h"
#include "records/slot_layout.h"
#include "tools/provision/container_key_id.h"
#include "tools/provision/json_text.h"
#include "tools/provision/record_messages.h"

namespace business {
namespace {

constexpr std::size_t kKeyFileSize = kBusinessKeyPayloadSize + kDeploymentOverhead;

OperatorError at(int status, const std::string& path, std::string_view what) {
  std::string message = shownPath(path);
  message += ": ";
  message += what;
  return {status, std::move(message)};
}

std::string sizeText(std::uint64_t size) {
  return size == 0 ? "empty" : std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

// A file refused for its type or size, named as what it is against what it should be.
OperatorError refusedFileError(const std::string& path, const RefusedFile& file,
                               std::string_view expected) {
  if (file.type == 0) {
    return at(EX_NOINPUT, path, "cannot be examined: " + systemErrorText(file.error));
  }
  if (file.type != S_IFREG) {
    return at(EX_NOINPUT, path, "is " + fileTypeName(file.type) + ", not " + std::string(expected));
  }
  return at(EX_DATAERR, path, "is " + sizeText(file.size) + ", not " + std::string(expected));
}

OperatorError openError(const std::string& path, int error, std::string_view whatMakesOne) {
  if (error == ENOENT)
    return at(EX_NOINPUT, path, "there is no such file" + std::string(whatMakesOne));
  return at(EX_NOINPUT, path, "cannot be opened: " + systemErrorText(error));
}

OperatorError readError(const std::string& path, int error) {
  return at(EX_IOERR, path,
            error == 0 ? std::string("it ended before it was read whole; it is changing, or "
                                     "its file system is failing")
                       : "reading it failed: " + systemErrorText(error));
}

std::string writeFailure(const DeploymentFacts& facts, std::string_view unchanged) {
  const std::string reason = systemErrorText(facts.file.error);
  switch (facts.step) {
    case DeploymentStep::CreateTemporary:
      return "cannot create its temporary file: " + reason + "; " + std::string(unchanged);
    case DeploymentStep::WriteTemporary:
      return "writing its temporary file failed: " + reason + "; " + std::string(unchanged);
    case DeploymentStep::Replace:
      return "cannot be put in place: " + reason + "; " + std::string(unchanged);
    default:
      return "the new file is in place, but syncing its directory failed: " + reason +
             "; it may not survive a power cut";
  }
}

}  // namespace

std::string describeFileContent(const std::string& path) {
  BusinessKey key{};
  const bool isKey = loadBusinessKey(path, false, &key, nullptr);
  wipeBusinessKey(&key);
  if (isKey) return "a business key file";
  char first[8] = {};
  ssize_t got = 0;
  if (const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      fd.valid()) {
    got = ::read(fd.get(), first, sizeof first);
  }
  const std::string_view start(first, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (start.starts_with(asText(kSlotMagic))) return "a sealed record store";
  if (start.starts_with("DINREC")) return "a sealed container";
  const std::size_t text = start.find_first_not_of(" \t\r\n");
  if (text != std::string_view::npos && (start[text] == '{' || start[text] == '[')) {
    return "a JSON file, perhaps a manifest";
  }
  return "";
}

std::string shownPath(std::string_view path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"') return quoteJson(path, true);
  }
  return std::string(path);
}

std::string systemErrorText(int error) {
  // Files are opened without following a symbolic link as their last component, which the
  // system reports as too many levels of links.
  if (error == ELOOP) return "it is a symbolic link, which is not followed; name the file itself";
  return std::strerror(error);
}

std::string fileTypeName(std::uint32_t type) {
  switch (type) {
    case S_IFDIR:
      return "a directory";
    case S_IFLNK:
      return "a symbolic link";
    case S_IFIFO:
      return "a FIFO";
    case S_IFSOCK:
      return "a socket";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    default:
      return "a special file";
  }
}

OperatorError keyFileError(const std::string& keyPath, const BusinessKeyFacts& facts) {
  const DeploymentFacts& read = facts.deployment;
  switch (facts.step) {
    case BusinessKeyStep::Missing:
      return openError(keyPath, ENOENT,
                       "; business-provision create-key " + shownPath(keyPath) + " makes one");
    case BusinessKeyStep::Unsealed:
      if (const std::string content = describeFileContent(keyPath); !content.empty()) {
        return at(EX_DATAERR, keyPath, "is " + content + ", not a business key file");
      }
      return at(EX_DATAERR, keyPath, "is not sealed, so it is not a business key file");
    case BusinessKeyStep::NotAKey:
      return at(EX_DATAERR, keyPath,
                "opens under this build's container key but holds no business key");
    case BusinessKeyStep::Read:
      break;
    default:
      return at(EX_SOFTWARE, keyPath, "the business key could not be loaded");
  }
  switch (read.step) {
    case DeploymentStep::Open:
      return openError(keyPath, read.file.error, "");
    case DeploymentStep::TypeOrSize:
      return refusedFileError(keyPath, read.file,
                              "a business key file (" + std::to_string(kKeyFileSize) + " bytes)");
    case DeploymentStep::Read:
      return readError(keyPath, read.file.error);
    case DeploymentStep::Format:
    case DeploymentStep::Length:
      return at(EX_DATAERR, keyPath,
                "is a sealed container of another format or length, not a business key file");
    case DeploymentStep::AllocateContext:
      return at(EX_OSERR, keyPath, "no memory was left for a cipher context");
    case DeploymentStep::Authenticate:
      return at(EX_DATAERR, keyPath,
                "does not open under this build's container key (container key ID " +
                    containerKeyId() +
                    "): it was sealed by a build with another container key, or it is damaged");
    default:
      return at(EX_SOFTWARE, keyPath, "the business key could not be read");
  }
}

OperatorError keyCreationError(const std::string& keyPath, const BusinessKeyFacts& facts) {
  constexpr std::string_view kNothing = "no key file was created";
  if (facts.step == BusinessKeyStep::Generate) {
    return at(EX_OSERR, keyPath,
              "the random source failed to give a key; " + std::string(kNothing));
  }
  if (facts.step != BusinessKeyStep::Write) return keyFileError(keyPath, facts);
  switch (facts.deployment.step) {
    case DeploymentStep::CreateTemporary:
    case DeploymentStep::Replace:
      return at(EX_CANTCREAT, keyPath, writeFailure(facts.deployment, kNothing));
    case DeploymentStep::WriteTemporary:
    case DeploymentStep::OpenDirectory:
    case DeploymentStep::SyncDirectory:
      return at(EX_IOERR, keyPath, writeFailure(facts.deployment, kNothing));
    case DeploymentStep::GenerateNonce:
      return at(EX_OSERR, keyPath,
                "the random source failed to give a nonce; " + std::string(kNothing));
    case DeploymentStep::AllocateContext:
      return at(EX_OSERR, keyPath,
                "no memory was left for a cipher context; " + std::string(kNothing));
    default:
      return at(EX_SOFTWARE, keyPath, "the key could not be sealed; " + std::string(kNothing));
  }
}

OperatorError recordFileError(const std::string& recordsPath, const std::string& keyPath,
                              std::string_view keyId, const RecordLoadFacts& facts,
                              const std::vector<BusinessRecord>& loaded) {
  const std::string slot = "slot " + std::to_string(facts.slot);
  std::string underKey = " does not open under the business key of " + shownPath(keyPath);
  if (!keyId.empty()) underKey += " (business key ID " + std::string(keyId) + ")";
  switch (facts.step) {
    case RecordLoadStep::Open:
      return openError(recordsPath, facts.file.error, "");
    case RecordLoadStep::TypeOrSize:
      return refusedFileError(
          recordsPath, facts.file,
          "a record store (exactly " + std::to_string(kRecordFileSize) + " bytes)");
    case RecordLoadStep::Read:
      return readError(recordsPath, facts.file.error);
    case RecordLoadStep::SlotHeader:
      return at(EX_DATAERR, recordsPath,
                slot +
                    ": its header is not that of a record slot: the store is damaged, or the "
                    "file is no record store");
    case RecordLoadStep::SlotAuthentication:
      return at(EX_DATAERR, recordsPath,
                facts.slot == 0
                    ? slot + underKey +
                          ": the store was sealed under another business key, or it is damaged"
                    : slot + underKey + ", though the slots before it do: the slot is damaged");
    case RecordLoadStep::SlotPlaintextHeader:
    case RecordLoadStep::SlotPayload:
      return at(EX_DATAERR, recordsPath,
                slot +
                    ": what it holds is not encoded as a record is: the slot is damaged or "
                    "was sealed by another tool");
    case RecordLoadStep::RecordRule:
      return at(EX_DATAERR, recordsPath,
                slot + ": its record breaks a rule: " + ruleStepWords(facts.failedRule));
    case RecordLoadStep::GenerationMismatch:
      return at(EX_DATAERR, recordsPath,
                slot +
                    ": the generation in its header differs from the one it holds: the slot "
                    "was assembled by another tool");
    case RecordLoadStep::DuplicateIdentity:
      return at(EX_DATAERR, recordsPath, formatDuplicates(loaded, findDuplicateIdentities(loaded)));
    case RecordLoadStep::None:
    case RecordLoadStep::ImageSize:
      break;
  }
  return at(EX_SOFTWARE, recordsPath, "the store could not be loaded");
}

OperatorError storeWriteError(const std::string& recordsPath, ReplaceStep step, int error,
                              bool replacing) {
  DeploymentFacts facts;
  facts.file.error = error;
  switch (step) {
    case ReplaceStep::CreateTemporary:
      facts.step = DeploymentStep::CreateTemporary;
      break;
    case ReplaceStep::WriteTemporary:
      facts.step = DeploymentStep::WriteTemporary;
      break;
    case ReplaceStep::Rename:
      facts.step = DeploymentStep::Replace;
      break;
    case ReplaceStep::OpenDirectory:
    case ReplaceStep::SyncDirectory:
    case ReplaceStep::Done:
      facts.step = DeploymentStep::SyncDirectory;
      break;
  }
  const int status =
      step == ReplaceStep::CreateTemporary || step == ReplaceStep::Rename ? EX_CANTCREAT : EX_IOERR;
  return at(status, recordsPath,
            writeFailure(facts, replacing ? "it is unchanged" : "no store was written"));
}

}  // namespace business
