// key-id: the business key ID of a key file, never the key.

#include "tools/provision/commands/command_rows.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/store/key_file.h"
#include "words/key_ids.h"

namespace business {
namespace {

CommandResult keyId(const CommandInput& input) {
  const std::string& path = input.operands[0];
  KeyHolder holder;
  // |holder| is declared outside the if because the key is still needed after it, while the facts
  // matter only to the refusal.
  if (const KeyFileFacts key = loadKeyFile(path, holder); key.failed()) {
    return failed(keyFileError(path, key));
  }
  CommandResult result;
  // Only the derived ID enters the output; the key bytes stay in |holder|.
  result.output = "business key ID " + businessKeyIdOf(holder.key) + "\n";
  return result;
}

// 65 and 66 separate a file that was read but is no key file from one that could not be opened.
// The function picks neither: a failure's status comes from keyFileError.
constexpr ExitStatusRow kStatuses[] = {
    {0, "the business key ID was printed"},
    {64, kUsageErrorMeaning},
    {65, "KEYFILE is not a valid key file"},
    {66, "KEYFILE cannot be opened"},
    {70, kInternalFailureMeaning},
    {71, "the system failed"},
    {74, kOutputErrorMeaning},
};

}  // namespace

// The description spells out how the ID is made, 8 hash bytes at two hex digits each giving 16, so
// it must change together with businessKeyIdOf.
const Command kKeyIdCommand = {
    .name = "key-id",
    .operands = "KEYFILE",
    .options = {},
    .summary = "print the business key ID of a key file",
    .description =
        "Prints the business key ID of the key file KEYFILE: 16 hex digits, the first 8\n"
        "bytes of the SHA-256 of \"business key id v1\" and the 32 key bytes. It names\n"
        "the key without revealing it; seal, check and show name the key they used by it\n"
        "on standard error, and a store that does not open names the ID it was tried with.\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = keyId,
};

}  // namespace business
