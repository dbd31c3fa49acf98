// show: a record store loaded as the inspector loads it, printed as a manifest.

#include <sysexits.h>

#include "records/record_file.h"
#include "tools/provision/commands/command_rows.h"
#include "tools/provision/manifest/manifest.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "tools/provision/store/key_file.h"
#include "words/key_ids.h"
#include "words/shown_path.h"

namespace business {
namespace {

CommandResult show(const CommandInput& input) {
  const std::string& keyPath = input.operands[0];
  const std::string& records = input.operands[1];
  KeyHolder holder;
  if (const KeyFileFacts key = loadKeyFile(keyPath, holder); key.failed()) {
    return failed(keyFileError(keyPath, key));
  }
  std::vector<BusinessRecord> loaded;
  if (const RecordLoadFacts facts =
          loadBusinessRecordsAt(FileAt::path(records), holder.key, loaded);
      facts.failed()) {
    return failed(recordFileError(records, keyPath, businessKeyIdOf(holder.key), facts, loaded));
  }
  CommandResult result;
  std::vector<std::string> unrepresentable;
  result.output = renderManifest(loaded, &unrepresentable);
  result.notice = keyNotice(keyPath, businessKeyIdOf(holder.key));
  if (!unrepresentable.empty()) {
    result.status = EX_DATAERR;
    result.error = unrepresentableError(records, unrepresentable);
  }
  return result;
}

constexpr ExitStatusRow kStatuses[] = {
    {0, "the manifest was printed"},
    {64, kUsageErrorMeaning},
    {65,
     "invalid key file or store, or a string that is not UTF-8 (printed with\n"
     "      U+FFFD in its place)"},
    {66, "KEYFILE or RECORDS cannot be opened"},
    {71, "the system failed"},
    {74, kOutputErrorMeaning},
};

}  // namespace

const Command kShowCommand = {
    .name = "show",
    .operands = "KEYFILE RECORDS",
    .options = {},
    .summary = "print a record store as a manifest",
    .description =
        "Loads RECORDS under the business key of KEYFILE, exactly as business-inspect\n"
        "does, and prints it as a manifest that seal reads back to the same store. When\n"
        "the store is refused, says why and at which slot.\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = show,
};

}  // namespace business
