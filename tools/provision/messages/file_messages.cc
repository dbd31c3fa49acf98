#include "tools/provision/messages/file_messages.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "records/slot_layout.h"
#include "words/file_words.h"
#include "words/record_messages.h"
#include "words/shown_path.h"

namespace business {

using namespace file_words;

OperatorError inspectionError(const std::string& keyPath, const std::string& recordsPath,
                              const PairInspection& inspection, std::string_view then) {
  if (inspection.result.status == kBusinessKeyUnavailable) {
    return keyFileError(keyPath, inspection.key, then);
  }
  return storeRefusalError(recordsPath, keyPath, inspection.keyId, inspection.result.recordFacts,
                           inspection.result.records, {{}, then});
}

OperatorError readBackDiffersError(const std::string& written, const std::string& recordsPath,
                                   const std::string& keyPath, std::string_view then) {
  // Both were inspected alike, so a difference is the tool's own fault, not the file system's.
  return {EX_SOFTWARE, written + " does not report what " + shownPath(recordsPath) +
                           " does under " + shownPath(keyPath) + std::string(then)};
}

OperatorError storeWriteError(const std::string& recordsPath, const ReplaceFacts& replace,
                              bool replacing, std::string_view then) {
  const ReplaceStep step = replace.step;
  const int status =
      step == ReplaceStep::CreateTemporary || step == ReplaceStep::Rename ? EX_CANTCREAT : EX_IOERR;
  return at(status, recordsPath,
            writeFailure(replace, replacing ? "it is unchanged" : "no store was written"),
            {{}, then});
}

std::string unrepresentableError(const std::string& records,
                                 const std::vector<std::string>& unrepresentable) {
  const std::size_t more = unrepresentable.size() - 1;
  return shownPath(records) + ": " + unrepresentable.front() +
         (more > 0 ? " (and " + std::to_string(more) + " more)" : std::string()) +
         "; shown with U+FFFD in place of the bytes that are not UTF-8";
}

}  // namespace business
