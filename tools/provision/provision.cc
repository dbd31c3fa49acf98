// business-provision: the operator's tool that creates a business key and seals a record store
// from a manifest, and shows a store back as a manifest. Errors are one line on standard error.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_reader.h"
#include "common/crypto.h"
#include "common/error_text.h"
#include "common/file_io.h"
#include "common/secure_wipe.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "records/record_sealing.h"
#include "tools/provision/manifest.h"
#include "validation/duplicate_identities.h"

namespace business {
namespace {

constexpr int kFailed = 1;
constexpr int kUsageError = 64;  // EX_USAGE
constexpr std::size_t kMaxManifestSize = 16 << 20;

constexpr char kUsage[] =
    "usage: business-provision create-key KEYFILE\n"
    "       business-provision seal KEYFILE MANIFEST RECORDS\n"
    "       business-provision show KEYFILE RECORDS\n"
    "\n"
    "create-key  creates a business key file, or keeps the valid one already there\n"
    "seal        seals the records of a JSON manifest into a 65536-byte record file\n"
    "show        loads a record file as the inspector does and prints it as a manifest\n";

using Arguments = std::span<char* const>;

// Holds a business key and wipes it on every path out of a command.
struct KeyHolder {
  BusinessKey key{};
  ~KeyHolder() { wipeBusinessKey(&key); }
};

bool fail(std::string* message, std::string text) {
  *message = std::move(text);
  return false;
}

// "<path>: <operation> failed (errno N)", with the errno of the step that just failed.
std::string pathErrnoMessage(const std::string& path, std::string_view operation) {
  const std::string reason = errnoMessage(operation);  // before anything else can touch errno
  return path + ": " + reason;
}

bool loadExistingKey(const std::string& path, KeyHolder& holder, std::string* message) {
  std::string errorText;
  if (loadBusinessKey(path, false, &holder.key, &errorText)) return true;
  return fail(message, path + ": " + errorText);
}

bool readManifestText(const std::string& path, std::string* text, std::string* message) {
  UniqueFd fd;
  struct stat status {};
  switch (openRegularFileForReading(path, 0, kMaxManifestSize, &fd, &status)) {
    case FileOpenStatus::Opened:
      break;
    case FileOpenStatus::OpenFailed:
      return fail(message, pathErrnoMessage(path, "open manifest"));
    case FileOpenStatus::InvalidTypeOrSize:
      return fail(message, path + ": manifest must be a regular file of at most 16 MiB");
  }
  text->resize(static_cast<std::size_t>(status.st_size));
  if (!readFully(fd.get(),
                 MutableByteView(reinterpret_cast<std::uint8_t*>(text->data()), text->size()))) {
    return fail(message, pathErrnoMessage(path, "read manifest"));
  }
  return true;
}

// The slot of the first record that makes checkDuplicateIdentities fail.
std::size_t firstRejectedSlot(const std::vector<BusinessRecord>& records) {
  std::vector<BusinessRecord> prefix;
  for (std::size_t slot = 0; slot < records.size(); ++slot) {
    prefix.push_back(records[slot]);
    if (!checkDuplicateIdentities(prefix, nullptr)) return slot;
  }
  return records.size();
}

bool sealSlots(const std::vector<BusinessRecord>& slots, const BusinessKey& key, Bytes* image,
               std::string* message) {
  image->assign(kRecordFileSize, 0);
  SlotPlaintext plaintext{};
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    std::string errorText;
    std::uint8_t nonce[kSlotNonceSize];
    const bool encoded = encodeSlotPayload(slots[index], plaintext, &errorText);
    const bool sealed =
        encoded && randomBytes(nonce) &&
        sealRecordSlot(
            static_cast<std::uint16_t>(index), key, slots[index].generation, plaintext, nonce,
            MutableByteView(*image).subspan(index * kRecordSlotSize).first<kRecordSlotSize>());
    secureWipeContents(plaintext);
    if (!encoded) return fail(message, "slot " + std::to_string(index) + ": " + errorText);
    if (!sealed) return fail(message, "slot " + std::to_string(index) + ": unable to seal slot");
  }
  if (!checkDuplicateIdentities(slots, nullptr)) {
    return fail(message, "slot " + std::to_string(firstRejectedSlot(slots)) +
                             ": business record set contains a duplicate identity");
  }
  return true;
}

bool writeRecordFile(const std::string& path, ByteView image, std::string* message) {
  std::uint8_t tagBytes[4];
  if (!randomBytes(tagBytes)) return fail(message, "unable to draw a temporary file name");
  std::uint32_t tag = 0;
  ByteReader(tagBytes).readU32(&tag);
  switch (replaceFileDurably(path, temporaryPathFor(path, ::getpid(), tag), image)) {
    case ReplaceStep::Done:
      return true;
    case ReplaceStep::CreateTemporary:
      return fail(message, pathErrnoMessage(path, "create record file"));
    case ReplaceStep::WriteTemporary:
      return fail(message, pathErrnoMessage(path, "write record file"));
    case ReplaceStep::Rename:
      return fail(message, pathErrnoMessage(path, "replace record file"));
    case ReplaceStep::OpenDirectory:
    case ReplaceStep::SyncDirectory: {
      const std::string reason = errnoMessage("sync record file directory");
      return fail(message, path + ": record file replaced, but " + reason);
    }
  }
  return fail(message, path + ": unable to write record file");
}

bool createKey(Arguments args, std::string* message) {
  const std::string path = args[0];
  KeyHolder holder;
  struct stat status {};
  const bool exists = ::lstat(path.c_str(), &status) == 0;
  std::string errorText;
  if (!loadBusinessKey(path, !exists, &holder.key, &errorText)) {
    return fail(message, path + ": " + errorText);
  }
  std::printf("%s business key %s\n", exists ? "kept the existing" : "created", path.c_str());
  return true;
}

bool seal(Arguments args, std::string* message) {
  const std::string keyPath = args[0];
  const std::string manifestPath = args[1];
  const std::string recordsPath = args[2];
  KeyHolder holder;
  std::string text;
  std::vector<BusinessRecord> slots;
  Bytes image;
  if (!loadExistingKey(keyPath, holder, message) ||
      !readManifestText(manifestPath, &text, message)) {
    return false;
  }
  if (!parseManifest(text, &slots, message)) return fail(message, manifestPath + ": " + *message);
  if (!sealSlots(slots, holder.key, &image, message)) return false;

  // The image must load exactly as the inspector will load it.
  std::vector<BusinessRecord> loaded;
  std::string errorText;
  if (!decodeRecordSlots(image, holder.key, &loaded, &errorText) || loaded != slots) {
    return fail(message, "sealed store does not load back (" + errorText + "); nothing written");
  }
  if (!writeRecordFile(recordsPath, image, message)) return false;
  const auto active =
      std::count_if(slots.begin(), slots.end(), [](const BusinessRecord& r) { return r.active; });
  std::printf("sealed %zu active records into %s\n", static_cast<std::size_t>(active),
              recordsPath.c_str());
  return true;
}

bool isFileLevelMessage(std::string_view errorText) {
  return errorText.starts_with("open business record") ||
         errorText.starts_with("business record file") ||
         errorText.starts_with("business record read");
}

bool show(Arguments args, std::string* message) {
  const std::string keyPath = args[0];
  const std::string recordsPath = args[1];
  KeyHolder holder;
  if (!loadExistingKey(keyPath, holder, message)) return false;
  std::vector<BusinessRecord> records;
  std::string errorText;
  const bool loaded = loadBusinessRecords(recordsPath, holder.key, &records, &errorText);
  wipeBusinessKey(&holder.key);
  if (!loaded) {
    if (isFileLevelMessage(errorText)) return fail(message, recordsPath + ": " + errorText);
    const std::size_t slot =
        records.size() < kRecordSlotCount ? records.size() : firstRejectedSlot(records);
    return fail(message, recordsPath + ": slot " + std::to_string(slot) + ": " + errorText);
  }
  std::string unrepresentable;
  const std::string manifest = renderManifest(records, &unrepresentable);
  std::fwrite(manifest.data(), 1, manifest.size(), stdout);
  if (!unrepresentable.empty()) {
    unrepresentable.pop_back();
    return fail(message, unrepresentable + " (shown with replacement characters)");
  }
  return true;
}

struct Command {
  const char* name;
  std::size_t argumentCount;
  bool (*run)(Arguments args, std::string* message);
};

constexpr Command kCommands[] = {
    {"create-key", 1, createKey},
    {"seal", 3, seal},
    {"show", 2, show},
};

int usageError() {
  std::fputs(kUsage, stderr);
  return kUsageError;
}

}  // namespace
}  // namespace business

int main(int argc, char** argv) {
  using namespace business;
  const Arguments args(argv, static_cast<std::size_t>(argc));
  if (args.size() == 2 &&
      (std::string_view(args[1]) == "--help" || std::string_view(args[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.size() < 2) return usageError();
  for (const Command& command : kCommands) {
    if (std::string_view(args[1]) != command.name) continue;
    if (args.size() - 2 != command.argumentCount) return usageError();
    std::string message;
    if (command.run(args.subspan(2), &message)) return 0;
    std::fprintf(stderr, "business-provision: %s\n", message.c_str());
    return kFailed;
  }
  return usageError();
}
