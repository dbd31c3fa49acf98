#include "tools/provision/commands.h"

#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/file_io.h"
#include "common/secure_wipe.h"
#include "inspect/inspection.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "records/record_sealing.h"
#include "tools/provision/container_key_id.h"
#include "tools/provision/manifest.h"
#include "tools/provision/operator_messages.h"
#include "tools/provision/store_diff.h"
#include "validation/duplicate_identities.h"
#include "validation/record_rules.h"

namespace business {
namespace {

constexpr char kProgram[] = "business-provision";
constexpr char kStandardInputName[] = "standard input";

// Holds a business key and wipes it on every path out of a command.
struct KeyHolder {
  BusinessKey key{};
  ~KeyHolder() { wipeBusinessKey(&key); }
};

CommandResult failure(OperatorError error) {
  CommandResult result;
  result.status = error.status;
  result.error = std::move(error.message);
  return result;
}

bool fail(OperatorError* error, int status, std::string message) {
  *error = {status, std::move(message)};
  return false;
}

bool loadKey(const std::string& path, KeyHolder& holder, OperatorError* error) {
  std::string errorText;
  if (loadBusinessKey(path, false, &holder.key, &errorText)) return true;
  *error = keyFileError(path, errorText);
  return false;
}

// Standard input is read in pieces up to one byte past the limit, so that a larger input is
// refused without being held.
bool readStandardInput(std::string* text, OperatorError* error) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return fail(error, EX_IOERR,
                  std::string(kStandardInputName) +
                      ": reading the manifest failed: " + systemErrorText(errno, ""));
    }
    if (got == 0) return true;
    if (text->size() + static_cast<std::size_t>(got) > kMaxManifestSize) {
      return fail(error, EX_DATAERR, std::string(kStandardInputName) + ": " + kManifestTooLarge);
    }
    text->append(buffer, static_cast<std::size_t>(got));
  }
}

bool readManifestFile(const std::string& path, std::string* text, OperatorError* error) {
  UniqueFd fd;
  struct stat status {};
  switch (openRegularFileForReading(path, 0, SIZE_MAX, &fd, &status)) {
    case FileOpenStatus::Opened:
      break;
    case FileOpenStatus::OpenFailed:
      return fail(error, EX_NOINPUT,
                  path + ": cannot open the manifest: " + systemErrorText(errno, path));
    case FileOpenStatus::InvalidTypeOrSize:
      return fail(error, EX_NOINPUT, path + ": " + fileTypeText(status) + "; a manifest is a file");
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMaxManifestSize) {
    return fail(error, EX_DATAERR, path + ": " + kManifestTooLarge);
  }
  text->resize(static_cast<std::size_t>(status.st_size));
  errno = 0;  // an early end of the file sets none
  if (!readFully(fd.get(),
                 MutableByteView(reinterpret_cast<std::uint8_t*>(text->data()), text->size()))) {
    return fail(error, EX_IOERR,
                path + ": reading the manifest failed: " +
                    (errno == 0 ? std::string("it ended early") : systemErrorText(errno, path)));
  }
  return true;
}

std::string manifestName(const std::string& operand) {
  return operand == "-" ? kStandardInputName : operand;
}

bool readManifest(const std::string& operand, Manifest* manifest, OperatorError* error) {
  std::string text;
  if (operand == "-" ? !readStandardInput(&text, error)
                     : !readManifestFile(operand, &text, error)) {
    return false;
  }
  ManifestError syntax;
  if (parseManifest(text, manifest, &syntax)) return true;
  return fail(error, EX_DATAERR,
              manifestName(operand) + ":" + std::to_string(syntax.position.line) + ":" +
                  std::to_string(syntax.position.column) + ": " + syntax.message);
}

// The checks the inspector runs, in its order: every record against the rules, then the set
// against repeated identities. Before them, an inactive record that names fields is refused:
// sealing would drop what it names.
bool checkRecords(const std::string& manifestOperand, const Manifest& manifest,
                  OperatorError* error) {
  const auto refuse = [&](const std::string& message) {
    return fail(error, EX_DATAERR, manifestName(manifestOperand) + ": " + message);
  };
  for (std::size_t slot = 0; slot < manifest.slots.size(); ++slot) {
    if (const std::optional<std::string> message = inactiveRecordError(manifest, slot)) {
      return refuse(*message);
    }
  }
  std::string errorText;
  const bool valid = std::all_of(manifest.slots.begin(), manifest.slots.end(),
                                 [&errorText](const BusinessRecord& record) {
                                   return validateBusinessRecord(record, &errorText);
                                 });
  if (valid && checkDuplicateIdentities(manifest.slots, &errorText)) return true;
  return refuse(recordErrorMessage(manifest, errorText));
}

bool sealSlots(const std::vector<BusinessRecord>& slots, const BusinessKey& key, Bytes* image,
               OperatorError* error) {
  image->assign(kRecordFileSize, 0);
  SlotPlaintext plaintext{};
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    std::string errorText;
    std::uint8_t nonce[kSlotNonceSize];
    const bool encoded = encodeSlotPayload(slots[index], plaintext, &errorText);
    const bool drawn = encoded && randomBytes(nonce);
    const bool sealed =
        drawn &&
        sealRecordSlot(
            static_cast<std::uint16_t>(index), key, slots[index].generation, plaintext, nonce,
            MutableByteView(*image).subspan(index * kRecordSlotSize).first<kRecordSlotSize>());
    secureWipeContents(plaintext);
    if (!encoded) {
      return fail(error, EX_SOFTWARE, "slot " + std::to_string(index) + ": " + errorText);
    }
    if (!drawn) return fail(error, EX_OSERR, "the random source failed to give a slot nonce");
    if (!sealed) {
      return fail(error, EX_SOFTWARE, "slot " + std::to_string(index) + ": unable to seal slot");
    }
  }
  return true;
}

// The store that sealing |manifestOperand| under the key gives, loaded back as the inspector
// loads it: everything a seal does before it writes.
struct PreparedStore {
  Manifest manifest;
  Bytes image;
  std::vector<BusinessRecord> loaded;
};

bool prepareStore(const BusinessKey& key, const std::string& manifestOperand, PreparedStore* store,
                  OperatorError* error) {
  if (!readManifest(manifestOperand, &store->manifest, error) ||
      !checkRecords(manifestOperand, store->manifest, error) ||
      !sealSlots(store->manifest.slots, key, &store->image, error)) {
    return false;
  }
  std::string errorText;
  if (!decodeRecordSlots(store->image, key, &store->loaded, &errorText) ||
      store->loaded != store->manifest.slots) {
    return fail(error, EX_SOFTWARE,
                "the sealed store does not load back (" + errorText + "); nothing was written");
  }
  return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// RECORDS may be new, or an existing regular file that is none of the inputs, reached through
// whatever name or link.
bool refuseUnsafeTarget(const std::string& records, const std::string& keyPath,
                        const std::string& manifestOperand, OperatorError* error) {
  struct stat target {};
  if (::lstat(records.c_str(), &target) != 0) {
    if (errno == ENOENT) return true;
    return fail(error, EX_CANTCREAT, records + ": " + systemErrorText(errno, records));
  }
  if (!S_ISREG(target.st_mode)) {
    return fail(error, EX_CANTCREAT,
                records + ": " + fileTypeText(target) + "; seal replaces only a regular file");
  }
  const auto isTarget = [&](const std::string& path) {
    struct stat status {};
    return (::stat(path.c_str(), &status) == 0 && sameFile(status, target)) ||
           (::lstat(path.c_str(), &status) == 0 && sameFile(status, target));
  };
  const auto refuse = [&](const std::string& what) {
    return fail(error, EX_CANTCREAT,
                records + ": is " + what +
                    "; seal never writes over an input, so give RECORDS "
                    "another path");
  };
  if (isTarget(keyPath)) return refuse("the business key file " + keyPath);
  struct stat input {};
  if (manifestOperand == "-") {
    if (::fstat(STDIN_FILENO, &input) == 0 && sameFile(input, target)) {
      return refuse("the manifest, given on standard input");
    }
  } else if (isTarget(manifestOperand)) {
    return refuse("the manifest " + manifestOperand);
  }
  return true;
}

bool lockDirectory(const std::string& path, UniqueFd* lock, OperatorError* error) {
  if (lockContainingDirectory(path, lock)) return true;
  const std::string directory = containingDirectory(path);
  return fail(error, EX_CANTCREAT,
              path + ": its directory " + directory +
                  " cannot be opened and locked: " + systemErrorText(errno, directory));
}

// The records of an existing RECORDS, or nothing when there is none or --force replaces one
// that does not open.
bool loadExistingStore(const std::string& records, const std::string& keyPath,
                       const BusinessKey& key, bool force,
                       std::optional<std::vector<BusinessRecord>>* before,
                       std::vector<std::string>* warnings, OperatorError* error) {
  struct stat status {};
  if (::lstat(records.c_str(), &status) != 0 && errno == ENOENT) return true;
  std::vector<BusinessRecord> loaded;
  std::string errorText;
  if (loadBusinessRecords(records, key, &loaded, &errorText)) {
    *before = std::move(loaded);
    return true;
  }
  const OperatorError refused = recordFileError(records, keyPath, errorText, loaded);
  if (force) {
    warnings->push_back("warning: " + refused.message + "; replaced, as --force asks");
    return true;
  }
  return fail(error, EX_DATAERR,
              refused.message + "; seal --force replaces it, or give RECORDS another path");
}

bool writeStore(const std::string& records, ByteView image, OperatorError* error) {
  std::uint8_t tagBytes[4];
  if (!randomBytes(tagBytes)) {
    return fail(error, EX_OSERR, "the random source failed to give a temporary file name");
  }
  std::uint32_t tag = 0;
  ByteReader(tagBytes).readU32(&tag);
  const ReplaceStep step =
      replaceFileDurably(records, temporaryPathFor(records, ::getpid(), tag), image);
  if (step == ReplaceStep::Done) return true;
  *error = recordWriteError(records, step);
  return false;
}

std::size_t activeCount(const std::vector<BusinessRecord>& slots) {
  return static_cast<std::size_t>(
      std::count_if(slots.begin(), slots.end(), [](const BusinessRecord& r) { return r.active; }));
}

void reportSeal(const std::string& records,
                const std::optional<std::vector<BusinessRecord>>& before, const Manifest& manifest,
                CommandResult* result) {
  const std::size_t active = activeCount(manifest.slots);
  std::string summary = "sealed " + std::to_string(active) +
                        (active == 1 ? " active record into " : " active records into ") + records;
  if (before) {
    const StoreDiff diff = diffStores(*before, manifest);
    for (const SlotChange& change : diff.changes) result->output += slotChangeLine(change) + "\n";
    for (const GenerationDrop& drop : diff.generationDrops) {
      result->warnings.push_back("warning: " + generationDropLine(drop));
    }
    if (diff.changes.empty()) summary += "; no slot changed";
  }
  result->output += summary + "\n";
  result->done = records + " was sealed";
}

std::optional<OperatorError> refuseStandardStreams(const Command& command,
                                                   const CommandInput& input) {
  const std::vector<std::string> names = operandNames(command);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (input.operands[i] == "-" && names[i] != "MANIFEST") {
      return OperatorError{EX_USAGE,
                           usageErrorMessage(&command, names[i] + " cannot be \"-\"; name a "
                                                                  "file (./- for a file called "
                                                                  "-)")};
    }
  }
  return std::nullopt;
}

CommandResult createKey(const CommandInput& input) {
  const std::string& path = input.operands[0];
  OperatorError error;
  UniqueFd lock;
  if (!lockDirectory(path, &lock, &error)) return failure(error);
  CommandResult result;
  KeyHolder holder;
  std::string errorText;
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      return failure(
          {EX_CANTCREAT, path + ": " + fileTypeText(status) + "; create-key replaces nothing"});
    }
    if (!loadBusinessKey(path, false, &holder.key, &errorText)) {
      error = keyFileError(path, errorText);
      if (error.status == EX_DATAERR) {
        error.message += "; create-key never replaces it: move it away or give another path";
      }
      return failure(error);
    }
    removeLeftoverTemporaryFiles(lock, path);
    result.output = "kept the existing business key " + path + "\n";
    return result;
  }
  if (errno != ENOENT) return failure({EX_CANTCREAT, path + ": " + systemErrorText(errno, path)});
  removeLeftoverTemporaryFiles(lock, path);
  if (!loadBusinessKey(path, true, &holder.key, &errorText)) {
    return failure(keyCreationError(path, errorText));
  }
  result.output = "created business key " + path + "\n";
  result.done = path + " was created";
  return result;
}

CommandResult seal(const CommandInput& input) {
  const std::string& keyPath = input.operands[0];
  const std::string& manifestOperand = input.operands[1];
  const std::string& records = input.operands[2];
  if (auto refused = refuseStandardStreams(*findCommand("seal"), input)) return failure(*refused);
  CommandResult result;
  OperatorError error;
  UniqueFd lock;
  KeyHolder holder;
  PreparedStore store;
  std::optional<std::vector<BusinessRecord>> before;
  if (!refuseUnsafeTarget(records, keyPath, manifestOperand, &error) ||
      !lockDirectory(records, &lock, &error) || !loadKey(keyPath, holder, &error) ||
      !prepareStore(holder.key, manifestOperand, &store, &error) ||
      !loadExistingStore(records, keyPath, holder.key, input.force, &before, &result.warnings,
                         &error)) {
    CommandResult failed = failure(error);
    failed.warnings = std::move(result.warnings);
    return failed;
  }
  removeLeftoverTemporaryFiles(lock, records);
  if (!writeStore(records, store.image, &error)) return failure(error);
  reportSeal(records, before, store.manifest, &result);
  return result;
}

CommandResult check(const CommandInput& input) {
  if (auto refused = refuseStandardStreams(*findCommand("check"), input)) {
    return failure(*refused);
  }
  OperatorError error;
  KeyHolder holder;
  PreparedStore store;
  if (!loadKey(input.operands[0], holder, &error) ||
      !prepareStore(holder.key, input.operands[1], &store, &error)) {
    return failure(error);
  }
  CommandResult result;
  result.output = inspectionReport(store.loaded);
  return result;
}

CommandResult show(const CommandInput& input) {
  const std::string& keyPath = input.operands[0];
  const std::string& records = input.operands[1];
  if (auto refused = refuseStandardStreams(*findCommand("show"), input)) return failure(*refused);
  OperatorError error;
  KeyHolder holder;
  if (!loadKey(keyPath, holder, &error)) return failure(error);
  std::vector<BusinessRecord> loaded;
  std::string errorText;
  if (!loadBusinessRecords(records, holder.key, &loaded, &errorText)) {
    return failure(recordFileError(records, keyPath, errorText, loaded));
  }
  CommandResult result;
  std::vector<std::string> unrepresentable;
  result.output = renderManifest(loaded, &unrepresentable);
  if (!unrepresentable.empty()) {
    result.status = EX_DATAERR;
    result.error = records + ": " + unrepresentable.front();
    if (unrepresentable.size() > 1) {
      result.error += " (and " + std::to_string(unrepresentable.size() - 1) + " more)";
    }
    result.error += "; shown with U+FFFD in place of the bytes that are not UTF-8";
  }
  return result;
}

CommandResult inspect(const CommandInput& input) {
  const std::string& keyPath = input.operands[0];
  const std::string& records = input.operands[1];
  if (auto refused = refuseStandardStreams(*findCommand("inspect"), input)) {
    return failure(*refused);
  }
  const InspectionResult inspection = inspectStore(keyPath, records);
  CommandResult result;
  result.status = inspection.status;
  if (inspection.status == kInspectionSucceeded) {
    result.output = inspection.report;
  } else if (inspection.status == kBusinessKeyUnavailable) {
    result.error = keyFileError(keyPath, inspection.errorText).message;
  } else {
    result.error =
        recordFileError(records, keyPath, inspection.errorText, inspection.records).message;
  }
  return result;
}

constexpr Command kCommands[] = {
    {"create-key", "KEYFILE", false,
     "create a business key file, or keep the valid one already there",
     "Creates KEYFILE holding a new random business key, sealed under this build's\n"
     "container key. A valid key file already at KEYFILE is kept as it is; anything\n"
     "else at that path is never replaced.\n"
     "\n"
     "options:\n"
     "  -h, --help  show this usage and exit\n"
     "\n"
     "exit status:\n"
     "  0   the key file was created or kept\n"
     "  64  usage error\n"
     "  65  KEYFILE exists but is not a valid key file; it is left alone\n"
     "  66  KEYFILE exists but cannot be opened\n"
     "  70  internal failure\n"
     "  71  the random source or the system failed\n"
     "  73  KEYFILE cannot be created, or is not a regular file\n"
     "  74  input or output error, standard output included\n",
     createKey},
    {"seal", "KEYFILE MANIFEST RECORDS", true, "seal the records of a manifest into a record store",
     "Seals the records that MANIFEST describes under the business key of KEYFILE into\n"
     "RECORDS, the 65536-byte store that business-inspect reads, and replaces RECORDS\n"
     "atomically. MANIFEST \"-\" is standard input. Every record is checked first, with\n"
     "the rules of the inspector; on any error nothing is written.\n"
     "\n"
     "RECORDS may be neither KEYFILE nor MANIFEST, under any name, and when it exists\n"
     "it must be a regular file holding a store that opens under KEYFILE. seal then\n"
     "prints one line per slot that was added, changed, deactivated or removed, and\n"
     "warns when a generation goes down.\n"
     "\n"
     "A manifest is at most 1048576 bytes and nests at most 8 levels deep.\n"
     "\n"
     "options:\n"
     "  --force     replace an existing RECORDS that does not open under KEYFILE\n"
     "  -h, --help  show this usage and exit\n"
     "\n"
     "exit status:\n"
     "  0   RECORDS was sealed\n"
     "  64  usage error\n"
     "  65  invalid manifest or key file, or an existing RECORDS that does not open\n"
     "      (without --force)\n"
     "  66  KEYFILE or MANIFEST cannot be opened\n"
     "  70  internal failure\n"
     "  71  the random source or the system failed\n"
     "  73  RECORDS is refused (an input, or not a regular file) or cannot be created\n"
     "  74  input or output error, standard output included\n",
     seal},
    {"check", "KEYFILE MANIFEST", false,
     "check a manifest as seal does and print what a device would print",
     "Does everything seal does except writing: checks the manifest with the same rules,\n"
     "seals it under the business key of KEYFILE in memory, and prints exactly the lines\n"
     "business-inspect would print for that store. MANIFEST \"-\" is standard input.\n"
     "A manifest that is refused prints no line. A manifest is at most 1048576 bytes\n"
     "and nests at most 8 levels deep.\n"
     "\n"
     "options:\n"
     "  -h, --help  show this usage and exit\n"
     "\n"
     "exit status:\n"
     "  0   the manifest would be sealed; its lines were printed\n"
     "  64  usage error\n"
     "  65  invalid manifest or key file\n"
     "  66  KEYFILE or MANIFEST cannot be opened\n"
     "  70  internal failure\n"
     "  71  the random source or the system failed\n"
     "  74  input or output error, standard output included\n",
     check},
    {"show", "KEYFILE RECORDS", false, "print a record store as a manifest",
     "Loads RECORDS under the business key of KEYFILE, exactly as business-inspect\n"
     "does, and prints it as a manifest that seal reads back to the same store. When\n"
     "the store is refused, says why and at which slot.\n"
     "\n"
     "options:\n"
     "  -h, --help  show this usage and exit\n"
     "\n"
     "exit status:\n"
     "  0   the manifest was printed\n"
     "  64  usage error\n"
     "  65  invalid key file or store, or a string that is not UTF-8 (printed with\n"
     "      U+FFFD in its place)\n"
     "  66  KEYFILE or RECORDS cannot be opened\n"
     "  71  the system failed\n"
     "  74  input or output error, standard output included\n",
     show},
    {"inspect", "KEYFILE RECORDS", false, "inspect a key file and a store as a device does",
     "Runs the inspection of business-inspect on KEYFILE and RECORDS, on any paths,\n"
     "and prints the same lines. When it refuses, prints nothing on standard output\n"
     "and one line on standard error naming the file, the slot and the reason.\n"
     "\n"
     "options:\n"
     "  -h, --help  show this usage and exit\n"
     "\n"
     "exit status (those of business-inspect, and 74):\n"
     "  0   both files were accepted; the lines were printed\n"
     "  2   the business key is unavailable (missing, invalid or unreadable key file)\n"
     "  3   the record file was rejected\n"
     "  64  usage error\n"
     "  74  standard output could not be written\n",
     inspect},
};

std::string usageLine(const Command& command) {
  std::string line = std::string(kProgram) + " " + command.name + " [-h]";
  if (command.takesForce) line += " [--force]";
  return line + " " + command.operands;
}

}  // namespace

std::span<const Command> commandTable() { return kCommands; }

const Command* findCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::vector<std::string> operandNames(const Command& command) {
  std::vector<std::string> names;
  const std::string_view operands = command.operands;
  std::size_t start = 0;
  while (start < operands.size()) {
    const std::size_t end = std::min(operands.find(' ', start), operands.size());
    names.emplace_back(operands.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string toolHelp() {
  std::string help = std::string("usage: ") + kProgram + " [-h|--help] [--version]\n";
  help += std::string("       ") + kProgram + " help [SUBCOMMAND]\n";
  for (const Command& command : kCommands) help += "       " + usageLine(command) + "\n";
  help +=
      "\n"
      "Makes and checks the files business-inspect reads on a device: the business key\n"
      "file KEYFILE and the record store RECORDS, sealed from a JSON manifest MANIFEST.\n"
      "\n"
      "commands:\n";
  for (const Command& command : kCommands) {
    std::string name = command.name;
    name.resize(12, ' ');
    help += "  " + name + command.summary + "\n";
  }
  help +=
      "  help        show the usage of a command\n"
      "\n"
      "options:\n"
      "  -h, --help  show this usage and exit\n"
      "  --version   show the version and this build's container key ID, and exit\n"
      "\n"
      "Options may stand before or after the operands; \"--\" ends the options.\n"
      "MANIFEST \"-\" is standard input. \"business-provision help SUBCOMMAND\" shows\n"
      "a command's operands, options and exit statuses.\n"
      "\n"
      "exit status:\n"
      "  0   success\n"
      "  64  usage error\n"
      "  65  invalid manifest, or invalid key file or store content\n"
      "  66  an input cannot be opened\n"
      "  70  internal failure\n"
      "  71  the random source or the system failed\n"
      "  73  an output cannot be created\n"
      "  74  input or output error, standard output included\n"
      "  inspect exits as business-inspect does (0, 2, 3), or 64 or 74.\n";
  return help;
}

std::string commandHelp(const Command& command) {
  return "usage: " + usageLine(command) + "\n\n" + command.description;
}

std::string versionText() {
  return std::string(kProgram) + " " + BUSINESS_PROJECT_VERSION + "\ncontainer key ID " +
         containerKeyId() + "\n";
}

std::string usageErrorMessage(const Command* command, std::string_view problem) {
  std::string message;
  if (command != nullptr) message = std::string(command->name) + ": ";
  message += problem;
  message += "; see '";
  message += kProgram;
  if (command != nullptr) message += std::string(" ") + command->name;
  message += " --help'";
  return message;
}

}  // namespace business
