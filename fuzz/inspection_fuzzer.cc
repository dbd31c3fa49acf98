// The inspector's whole read: a key file and a record file in a data directory, loaded as
// business-inspect loads them (inspectStore through the directory, the file read into the arena
// that the records' strings then borrow from), through to the report. The input:
//   byte 0   the key file: its low four bits pick a KeyFileShape (most are valid), the other
//            bits which byte a damaged one has changed;
//   byte 1   the record file: bits 0-2 its shape (0-3 the sealed units; 4 the rest of the input
//            as the file itself, of any size; 5 missing; 6 a directory; 7 a link to the sealed
//            file), bits 3-4 a fault of the reads (none, one interrupted, an early end, an
//            error), bit 5 the damage of bytes 2-4;
//   bytes 2-4 which read the fault hits (byte 2) and how many bytes each read takes (byte 3),
//            and the offset (bytes 2-3) and bits (byte 4) of the damage;
//   the rest units of a control byte and a slot plaintext (store_inputs.h), sealed into slots.
// The property: the report is what opening and decoding the slots one by one, without an
// arena, and fingerprinting the active records gives; a refusal writes no line, names the
// step the reference fails at and keeps the records of the slots before it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/store_inputs.h"
#include "inspect/fingerprint.h"
#include "inspect/inspection.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "records/slot_payload.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_keys.h"
#include "tests/support/test_util.h"
#include "validation/duplicate_identities.h"

using namespace business;
using fuzzing::KeyFileShape;

namespace {

enum class RecordShape : std::uint8_t { Sealed, Raw, Missing, Directory, Link };
enum class ReadFault : std::uint8_t { None, Interrupted, EarlyEnd, Error };

RecordShape recordShapeOf(std::uint8_t control) {
  switch (control & 7u) {
    case 4:
      return RecordShape::Raw;
    case 5:
      return RecordShape::Missing;
    case 6:
      return RecordShape::Directory;
    case 7:
      return RecordShape::Link;
    default:
      return RecordShape::Sealed;
  }
}

// A data directory for each input, removed after it: libFuzzer ends a run without destroying
// what static storage holds.
struct Scratch {
  testing::TempDir directory;
  std::string key = directory.file(kBusinessKeyFileName);
  std::string records = directory.file(kRecordFileName);
  std::string target = directory.file("sealed.bin");  // what a link points at
};

// What the report must be, from the slots decoded one at a time: the records of the slots
// that decode, and where decoding stops (nothing when every slot decodes and no identity
// repeats).
struct Reference {
  std::vector<BusinessRecord> records;
  std::optional<RecordLoadStep> failure;
  std::size_t slot = 0;
};

Reference decodeOneByOne(ByteView image, const BusinessKey& key) {
  Reference reference;
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    ByteView slot = image.subspan(index * kRecordSlotSize, kRecordSlotSize);
    SlotPlaintext plaintext{};
    std::uint32_t generation = 0;
    reference.slot = index;
    if (const RecordLoadFacts opened = unsealRecordSlot(slot, index, key, plaintext, generation);
        opened.failed()) {
      reference.failure = opened.step;
      return reference;
    }
    BusinessRecord record;
    if (const RecordLoadFacts decoded = readSlotPayload(plaintext, record); decoded.failed()) {
      reference.failure = decoded.step;
      return reference;
    }
    if (record.generation != generation) {
      reference.failure = RecordLoadStep::GenerationMismatch;
      return reference;
    }
    reference.records.push_back(std::move(record));
  }
  if (findIdentityFault(reference.records).failed()) {
    reference.failure = RecordLoadStep::DuplicateIdentity;
  }
  return reference;
}

// The report as printf would write it: "RECORD=%s:%u:%u:", "%02x" per fingerprint byte.
std::string referenceReport(const std::vector<BusinessRecord>& records) {
  std::string report;
  for (const BusinessRecord& record : records) {
    if (!record.active) continue;
    const std::string identifier(record.identifier.view());
    char line[128];
    std::snprintf(line, sizeof line, "RECORD=%s:%u:%u:", identifier.c_str(), record.generation,
                  record.apkService ? 1u : 0u);
    report += line;
    for (const std::uint8_t byte : recordFingerprint(record)) {
      std::snprintf(line, sizeof line, "%02x", byte);
      report += line;
    }
    report += '\n';
  }
  return report + "RECORD_INSPECTION_COMPLETE=1\n";
}

// Arms |fault| for the inspection's reads, the key file's first and then the record file's:
// the |count|-th read is interrupted, ends early or fails, and every read takes a few bytes.
void armFault(testing::FaultPlan& plan, ReadFault fault, std::uint8_t count, std::uint8_t size) {
  if (fault == ReadFault::None) return;
  plan.limitTransfers(64 * (1 + std::size_t{size}));
  const int occurrence = 1 + count % 8;
  switch (fault) {
    case ReadFault::Interrupted:
      plan.fail({testing::Call::Read, occurrence, -1, EINTR});
      break;
    case ReadFault::EarlyEnd:
      plan.fail({testing::Call::Read, occurrence, 0, 0});
      break;
    default:
      plan.fail({testing::Call::Read, occurrence, -1, EIO});
      break;
  }
}

void checkRefusal(const InspectionResult& result) {
  fuzzing::require(result.report.empty(), "a refusal writes no line");
  const std::string message = result.status == kBusinessKeyUnavailable
                                  ? businessKeyMessage(result.keyFacts)
                                  : recordLoadMessage(result.recordFacts);
  fuzzing::require(fuzzing::isSystemMessage(message), "a refusal has a system message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const Scratch files;
  const KeyFileShape keyShape = fuzzing::keyFileShapeOf(data[0]);
  const RecordShape recordShape = recordShapeOf(data[1]);
  const auto fault = static_cast<ReadFault>((data[1] >> 3) & 3u);
  const bool damaged = (data[1] & 0x20u) != 0;
  const ByteView rest(data + 5, size - 5);

  fuzzing::placeKeyFile(files.key, keyShape, data[0] >> 4);
  Bytes image;
  if (recordShape == RecordShape::Raw) {
    image.assign(rest.begin(), rest.end());
  } else {
    image = fuzzing::sealedImage(rest, testing::kTestBusinessKey);
    if (damaged) image[(std::size_t{data[2]} << 8 | data[3]) % image.size()] ^= data[4];
  }
  switch (recordShape) {
    case RecordShape::Sealed:
    case RecordShape::Raw:
      testing::writeFile(files.records, image);
      break;
    case RecordShape::Missing:
      break;
    case RecordShape::Directory:
      if (::mkdir(files.records.c_str(), 0700) != 0) std::abort();
      break;
    case RecordShape::Link:
      testing::writeFile(files.target, image);
      if (::symlink("sealed.bin", files.records.c_str()) != 0) std::abort();
      break;
  }

  // The key is loaded here too, to know which key the reference decodes under.
  const UniqueFd directory(
      ::open(files.directory.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  fuzzing::require(directory.valid(), "the data directory opens");
  BusinessKey key{};
  const BusinessKeyFacts keyFacts =
      loadBusinessKeyAt({directory.get(), kBusinessKeyFileName}, KeyCreation::Refused, key);
  const bool keyLoads = !keyFacts.failed();
  fuzzing::require(
      keyLoads == (keyShape == KeyFileShape::Valid || keyShape == KeyFileShape::OtherKey),
      "the key loads exactly from a valid key file");

  InspectionResult result;
  {
    testing::FaultPlan plan;
    armFault(plan, fault, data[2], data[3]);
    result =
        inspectStore({directory.get(), kBusinessKeyFileName}, {directory.get(), kRecordFileName});
  }
  const bool failingReads = fault == ReadFault::EarlyEnd || fault == ReadFault::Error;
  fuzzing::require(result.status == kInspectionSucceeded ||
                       result.status == kBusinessKeyUnavailable ||
                       result.status == kRecordFileRejected,
                   "an inspection ends with one of its statuses");
  if (result.status != kInspectionSucceeded) checkRefusal(result);

  if (!keyLoads || result.status == kBusinessKeyUnavailable) {
    // A valid key file is unavailable only when a failing read hit it.
    fuzzing::require(result.status == kBusinessKeyUnavailable, "no key, no inspection");
    fuzzing::require(!keyLoads || (failingReads && result.keyFacts.step == BusinessKeyStep::Read),
                     "a valid key file is refused only for a failed read");
    fuzzing::require(result.records.empty(), "no records without a key");
    return 0;
  }
  if (result.status == kRecordFileRejected && result.recordFacts.step == RecordLoadStep::Read) {
    fuzzing::require(
        failingReads && (recordShape == RecordShape::Sealed ||
                         (recordShape == RecordShape::Raw && image.size() == kRecordFileSize)),
        "a record file fails its read only under a failing read");
    fuzzing::require(recordLoadMessage(result.recordFacts) == kRecordReadTruncated &&
                         result.recordFacts.file.error == (fault == ReadFault::Error ? EIO : 0),
                     "a failed read says why");
    fuzzing::require(result.records.empty(), "no records from a file not read");
    return 0;
  }

  // A record file refused before its slots is refused for what it is.
  std::optional<std::pair<RecordLoadStep, int>> refusedFile;
  if (recordShape == RecordShape::Missing) refusedFile = {RecordLoadStep::Open, ENOENT};
  if (recordShape == RecordShape::Link) refusedFile = {RecordLoadStep::Open, ELOOP};
  if (recordShape == RecordShape::Directory ||
      (recordShape == RecordShape::Raw && image.size() != kRecordFileSize)) {
    refusedFile = {RecordLoadStep::TypeOrSize, 0};
  }
  if (refusedFile) {
    fuzzing::require(
        result.status == kRecordFileRejected && result.recordFacts.step == refusedFile->first &&
            result.recordFacts.file.error == refusedFile->second && result.records.empty(),
        "a record file refused before its slots is refused for what it is");
    return 0;
  }

  const Reference reference = decodeOneByOne(image, key);
  wipeBusinessKey(&key);
  if (!reference.failure) {
    fuzzing::require(result.status == kInspectionSucceeded, "a file that decodes is accepted");
    fuzzing::require(result.records == reference.records, "the records are those of the slots");
    fuzzing::require(result.report == referenceReport(reference.records),
                     "the report is the lines of the slots' records");
    return 0;
  }
  fuzzing::require(result.status == kRecordFileRejected, "a file that does not decode is refused");
  fuzzing::require(result.recordFacts.step == *reference.failure,
                   "the refusal names the step that fails");
  if (*reference.failure != RecordLoadStep::DuplicateIdentity) {
    fuzzing::require(result.recordFacts.slot == reference.slot,
                     "the refusal names the slot that fails");
  }
  fuzzing::require(result.records == reference.records,
                   "a refusal keeps the records of the slots before it");
  return 0;
}
