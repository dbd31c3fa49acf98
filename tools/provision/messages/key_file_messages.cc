#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "container/deployment_record.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/file_words.h"
#include "tools/provision/messages/shown_path.h"
#include "tools/provision/store/key_ids.h"

namespace business {
namespace {

using namespace file_words;

constexpr std::size_t kKeyFileSize = kBusinessKeyPayloadSize + kDeploymentOverhead;

}  // namespace

std::string fileKindWords(FileKind kind) {
  switch (kind) {
    case FileKind::BusinessKeyFile:
      return "a business key file";
    case FileKind::RecordStore:
      return "a sealed record store";
    case FileKind::SealedContainer:
      return "a sealed container";
    case FileKind::Json:
      return "a JSON file, perhaps a manifest";
    case FileKind::Other:
      break;
  }
  return "";
}

OperatorError keyFileError(const std::string& keyPath, const KeyFileFacts& facts,
                           std::string_view then) {
  const LineFrame frame{{}, then};
  const DeploymentFacts& read = facts.load.deployment;
  switch (facts.load.step) {
    case BusinessKeyStep::Missing:
      return openError(keyPath, ENOENT,
                       "; business-provision create-key " + shownPath(keyPath) + " makes one",
                       frame);
    case BusinessKeyStep::Unsealed:
      if (const std::string content = fileKindWords(facts.kind); !content.empty()) {
        return at(EX_DATAERR, keyPath, "is " + content + ", not a business key file", frame);
      }
      return at(EX_DATAERR, keyPath, "is not sealed, so it is not a business key file", frame);
    case BusinessKeyStep::NotAKey:
      return at(EX_DATAERR, keyPath,
                "opens under this build's container key but holds no business key", frame);
    case BusinessKeyStep::Read:
      break;
    default:
      return at(EX_SOFTWARE, keyPath, "the business key could not be loaded", frame);
  }
  switch (read.step) {
    case DeploymentStep::Open:
      return openError(keyPath, read.file.error, "", frame);
    case DeploymentStep::TypeOrSize:
      return refusedFileError(keyPath, read.file,
                              "a business key file (" + std::to_string(kKeyFileSize) + " bytes)",
                              frame);
    case DeploymentStep::Read:
      return readError(keyPath, read.file.error, frame);
    case DeploymentStep::Format:
    case DeploymentStep::Length:
      return at(EX_DATAERR, keyPath,
                "is a sealed container of another format or length, not a business key file",
                frame);
    case DeploymentStep::AllocateContext:
      return at(EX_OSERR, keyPath, "no memory was left for a cipher context", frame);
    case DeploymentStep::Authenticate:
      return at(EX_DATAERR, keyPath,
                "does not open under this build's container key (container key ID " +
                    containerKeyId() +
                    "): it was sealed by a build with another container key, or it is damaged",
                frame);
    default:
      return at(EX_SOFTWARE, keyPath, "the business key could not be read", frame);
  }
}

OperatorError keyKeptError(const std::string& keyPath, const KeyFileFacts& facts) {
  return keyFileError(keyPath, facts,
                      "; create-key never replaces it: move it away or give another path");
}

OperatorError keyCreationError(const std::string& keyPath, const KeyCreationFacts& facts,
                               std::string_view then) {
  const LineFrame frame{{}, then};
  constexpr std::string_view kNothing = "no key file was created";
  switch (facts.step) {
    case KeyCreationStep::Generate:
      return at(EX_OSERR, keyPath,
                "the random source failed to give a key; " + std::string(kNothing), frame);
    case KeyCreationStep::Seal:
      switch (facts.seal.step) {
        case DeploymentStep::GenerateNonce:
          return at(EX_OSERR, keyPath,
                    "the random source failed to give a nonce; " + std::string(kNothing), frame);
        case DeploymentStep::AllocateContext:
          return at(EX_OSERR, keyPath,
                    "no memory was left for a cipher context; " + std::string(kNothing), frame);
        default:
          return at(EX_SOFTWARE, keyPath, "the key could not be sealed; " + std::string(kNothing),
                    frame);
      }
    case KeyCreationStep::Write:
    case KeyCreationStep::None:
      break;
  }
  const ReplaceStep step = facts.write.replace.step;
  const int status =
      step == ReplaceStep::CreateTemporary || step == ReplaceStep::Rename ? EX_CANTCREAT : EX_IOERR;
  return at(status, keyPath, writeFailure(facts.write.replace, kNothing), frame);
}

}  // namespace business
