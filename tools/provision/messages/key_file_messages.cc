// The words of file_messages.h for key files: one that is refused and kept, and one that could
// not be created.

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "container/deployment_record.h"
#include "tools/provision/messages/file_messages.h"
#include "words/file_words.h"

namespace business {
using namespace file_words;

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
