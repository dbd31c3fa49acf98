// The operator's words on hostile stores: business-provision's show, inspect, check,
// seal --dry-run, stage and rekey, run through the command table on a key file and a record
// store that the input describes, and on a manifest. The input:
//   byte 0   the key file (store_inputs.h: its low four bits pick the shape);
//   byte 1   how many units follow (at most 128), or 255: the rest is the record file itself;
//   then     the units, sealed into the store's slots (store_inputs.h);
//   the rest a manifest for check and seal --dry-run; when there is none, what show printed.
// Properties: a refusal is one line that names a file it was given and prints nothing; show
// prints a store exactly when inspect accepts it; the manifest show prints checks to the lines
// inspect prints; a dry run leaves the directory as it was; stage and rekey write a pair exactly
// when inspect accepts the store, stage copies of the two files, rekey one that inspects to the
// same lines, and a refusal leaves nothing at the new paths.
#include <sysexits.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/store_inputs.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tests/support/test_keys.h"
#include "tests/support/test_util.h"
#include "tools/provision/commands/command.h"

using namespace business;

namespace {

// The files of one input, in a directory removed after it: libFuzzer ends a run without
// destroying what static storage holds.
struct Scratch {
  testing::TempDir directory;
  std::string key = directory.file("key");
  std::string records = directory.file(kRecordFileName);
  std::string manifest = directory.file("manifest.json");
  std::string staged = directory.file("staged");
  std::string newKey = directory.file("new.key");
  std::string newRecords = directory.file("new.bin");
};

bool isOneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos;
}

CommandResult run(const Scratch& files, std::string_view name, std::vector<std::string> operands,
                  bool dryRun = false) {
  const Command* command = findCommand(name);
  fuzzing::require(command != nullptr, "the command is in the table");
  CommandInput input{std::move(operands)};
  input.dryRun = dryRun;
  input.notice = [](const std::string& line) {
    fuzzing::require(isOneLine(line), "a notice is one line");
  };
  CommandResult result = command->run(input);
  // A command's status is one its row lists, and a refusal is one line naming a file.
  fuzzing::require(
      std::ranges::any_of(command->statuses,
                          [&](const ExitStatusRow& row) { return row.status == result.status; }),
      "the status is one the command documents");
  for (const std::string& warning : result.warnings) {
    fuzzing::require(isOneLine(warning), "a warning is one line");
  }
  if (result.status != 0) {
    fuzzing::require(isOneLine(result.error), "a refusal is one line");
    fuzzing::require(result.error.find(files.directory.path()) != std::string::npos ||
                         result.error.starts_with("the random source"),
                     "a refusal names the file");
  } else {
    fuzzing::require(result.error.empty(), "a success has no error");
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Scratch files;
  const fuzzing::KeyFileShape keyShape = fuzzing::keyFileShapeOf(data[0]);
  fuzzing::placeKeyFile(files.key, keyShape, data[0] >> 4);
  ByteView rest(data + 2, size - 2);
  Bytes image;
  if (data[1] == 0xff) {
    image.assign(rest.begin(), rest.end());
    rest = {};
  } else {
    const std::size_t units = std::min<std::size_t>(data[1], kRecordSlotCount);
    const std::size_t unitBytes = std::min(rest.size(), units * fuzzing::kUnitSize);
    image = fuzzing::sealedImage(rest.first(unitBytes), testing::kTestBusinessKey);
    rest = rest.subspan(unitBytes);
  }
  testing::writeFile(files.records, image);

  const CommandResult inspected = run(files, "inspect", {files.key, files.records});
  const CommandResult shown = run(files, "show", {files.key, files.records});
  const bool accepted = inspected.status == 0;
  if (!accepted) {
    fuzzing::require(inspected.output.empty() && shown.output.empty(),
                     "a refused store prints nothing");
  }
  // show prints a store that loads, with U+FFFD for bytes that are not UTF-8 (and says so).
  fuzzing::require(
      accepted == (shown.status == 0 || (shown.status == EX_DATAERR && !shown.output.empty())),
      "show prints exactly the stores that inspect accepts");

  const bool ownManifest = !rest.empty();
  testing::writeFile(files.manifest, ownManifest ? rest : asBytes(shown.output));
  const CommandResult checked = run(files, "check", {files.key, files.manifest});
  if (!ownManifest && shown.status == 0) {
    fuzzing::require(checked.status == 0 && checked.output == inspected.output,
                     "the manifest show prints checks to the lines inspect prints");
  }
  const auto before = testing::directoryContents(files.directory.path());
  const CommandResult sealed = run(files, "seal", {files.key, files.manifest, files.records}, true);
  fuzzing::require(testing::directoryContents(files.directory.path()) == before,
                   "a dry run writes nothing");
  if (!ownManifest && shown.status == 0) {
    fuzzing::require(sealed.status == 0, "a store's own manifest seals over it");
  }

  const CommandResult staged = run(files, "stage", {files.key, files.records, files.staged});
  fuzzing::require((staged.status == 0) == accepted, "stage copies exactly an accepted pair");
  if (accepted) {
    fuzzing::require(testing::readFile(files.staged + "/" + kBusinessKeyFileName) ==
                             testing::readFile(files.key) &&
                         testing::readFile(files.staged + "/" + kRecordFileName) == image,
                     "stage copies the two files");
  }
  fuzzing::require(accepted == testing::fileExists(files.staged), "a refused stage leaves nothing");

  const CommandResult rekeyed =
      run(files, "rekey", {files.key, files.newKey, files.records, files.newRecords});
  fuzzing::require((rekeyed.status == 0) == accepted, "rekey seals exactly an accepted store");
  if (accepted) {
    const CommandResult again = run(files, "inspect", {files.newKey, files.newRecords});
    fuzzing::require(again.status == 0 && again.output == inspected.output,
                     "a rekeyed pair inspects to the same lines");
  }
  fuzzing::require(accepted == testing::fileExists(files.newKey) &&
                       accepted == testing::fileExists(files.newRecords),
                   "a refused rekey leaves nothing");
  return 0;
}
