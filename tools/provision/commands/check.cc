// check: everything seal does but writing, and the lines a device would print.

#include <sysexits.h>

#include "common/crypto.h"
#include "inspect/inspection.h"
#include "tools/provision/commands/command_rows.h"
#include "tools/provision/messages/file_messages.h"
#include "tools/provision/messages/store_messages.h"
#include "tools/provision/store/key_file.h"
#include "tools/provision/store/prepared_store.h"
#include "words/key_ids.h"

namespace business {
namespace {

// check KEYFILE MANIFEST seals under the key of KEYFILE; check MANIFEST under a throwaway key,
// as the lines a device prints do not depend on the key.
CommandResult check(const CommandInput& input) {
  // Tested before either form of the command reads a file, so a failing random source is reported
  // first even when KEYFILE is given.
  if (auto refused = withoutRandomSource()) return std::move(*refused);
  // Two operands are KEYFILE and MANIFEST, one is MANIFEST alone. The manifest is therefore the
  // last operand in both forms, which is why back() names it below, while operands[0] is a key
  // file only when withKey is true.
  const bool withKey = input.operands.size() == 2;
  KeyHolder holder;
  if (withKey) {
    if (const KeyFileFacts key = loadKeyFile(input.operands[0], holder); key.failed()) {
      return failed(keyFileError(input.operands[0], key));
    }
  } else if (!randomBytes(holder.key)) {
    return failed({EX_OSERR, "the random source failed to give a throwaway key"});
  }
  // Declared outside the if because the error text needs store.manifest when the preparation
  // fails, and the report needs store.loaded when it succeeds.
  PreparedStore store;
  if (const PrepareFacts prepared = prepareStore(holder.key, input.operands.back(), store);
      prepared.failed()) {
    return failed(prepareError(input.operands.back(), store.manifest, prepared));
  }
  CommandResult result;
  // fleet takes the lines it expects of a device from this same call, so the two commands agree on
  // what a manifest prints.
  result.output = inspectionReport(store.loaded);
  // A throwaway key's ID would tell the operator nothing, so it is not shown. The notice goes to
  // standard error, which leaves standard output with the device's lines alone.
  if (withKey) result.notice = keyNotice(input.operands[0], businessKeyIdOf(holder.key));
  return result;
}

constexpr ExitStatusRow kStatuses[] = {
    {0, "the manifest would be sealed; its lines were printed"},
    {64, kUsageErrorMeaning},
    {65, "invalid manifest or key file"},
    {66, "KEYFILE or MANIFEST cannot be opened"},
    {70, kInternalFailureMeaning},
    {71, kSystemFailedMeaning},
    {74, kOutputErrorMeaning},
};

}  // namespace

const Command kCheckCommand = {
    .name = "check",
    .operands = "[KEYFILE] MANIFEST",
    .options = {},
    .summary = "check a manifest as seal does and print what a device would print",
    .description =
        "Does everything seal does except writing: checks the manifest with the same rules,\n"
        "seals it under the business key of KEYFILE in memory, and prints exactly the lines\n"
        "business-inspect would print for that store. Without KEYFILE it seals under a\n"
        "throwaway random key instead and prints the same lines, as they do not depend on\n"
        "the key. MANIFEST \"-\" is standard input. A manifest that is refused prints no\n"
        "line. A manifest is at most 1048576 bytes and nests at most 8 levels deep.\n",
    .statusHeading = kStatusHeading,
    .statuses = kStatuses,
    .run = check,
};

}  // namespace business
