// readDeploymentRecord on files, in two modes chosen by the first input byte:
//  - even: the rest of the input is the file;
//  - odd: the input after 3 control bytes is a payload that the writer seals; control bytes 1
//    and 2 then pick a byte of the file and the 3rd (if non-zero) flips bits in it. A payload
//    over the writer's limit (65536 bytes) must be refused for its size instead.
// The four outcomes must be told apart correctly and a failure leaves one system message. The
// read through a directory descriptor must agree with the read by path, and so must a read that
// expects the file's own owner, group and mode; the first byte's other bits pick a field that an
// expectation gets wrong instead, which refuses any file that gets that far.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "container/deployment_record.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/test_util.h"

using namespace business;

namespace {

// The file's owner, group and mode, with the field |wrong| picks (1 to 3) made to differ.
PrivateMetadata metadataOf(const std::string& path, unsigned wrong) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) std::abort();
  PrivateMetadata metadata{status.st_uid, status.st_gid, status.st_mode & 07777u};
  if (wrong == 1) metadata.uid += 1;
  if (wrong == 2) metadata.gid += 1;
  if (wrong == 3) metadata.mode ^= 0400u;
  return metadata;
}

// The other ways to read the file give what the read by path gave.
void checkOtherReads(const testing::TempDir& scratch, const std::string& path, unsigned wrong,
                     DeploymentReadResult result, const SecretBytes& payload,
                     const std::string& errorText, const DeploymentFacts& facts) {
  const UniqueFd directory(::open(scratch.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  fuzzing::require(directory.valid(), "the scratch directory opens");
  SecretBytes again;
  DeploymentFacts againFacts =
      readDeploymentRecordAt({directory.get(), "record"}, std::nullopt, again);
  fuzzing::require(againFacts.result == result && again == payload &&
                       deploymentMessage(againFacts) == errorText && againFacts.step == facts.step,
                   "a read through the directory agrees with the read by path");
  again.clear();
  againFacts = readDeploymentRecordAt(FileAt::path(path), metadataOf(path, 0), again);
  fuzzing::require(againFacts.result == result && again == payload && againFacts.step == facts.step,
                   "a read that expects the file's own metadata agrees");
  againFacts = readDeploymentRecordAt(FileAt::path(path), metadataOf(path, wrong), again);
  if (facts.step == DeploymentStep::TypeOrSize) {
    fuzzing::require(againFacts.result == result && againFacts.step == facts.step,
                     "a file of the wrong type or size is refused for it first");
  } else {
    fuzzing::require(againFacts.result == DeploymentReadResult::Failed &&
                         againFacts.step == DeploymentStep::PrivateMetadata && again.empty() &&
                         fuzzing::isSystemMessage(deploymentMessage(againFacts)),
                     "a file of other metadata is refused for it");
  }
}

bool beginsWithMagic(const Bytes& file) {
  return file.size() >= kDeploymentMagicSize &&
         std::equal(file.begin(), file.begin() + kDeploymentMagicSize,
                    kDeploymentMagicAndVersion.begin());
}

void checkOutcome(const Bytes& file, DeploymentReadResult result, const SecretBytes& payload,
                  const std::string& errorText) {
  switch (result) {
    case DeploymentReadResult::Missing:
      fuzzing::require(false, "an existing file is never Missing");
      break;
    case DeploymentReadResult::Plain:
      fuzzing::require(!beginsWithMagic(file), "Plain only without the magic");
      fuzzing::require(Bytes(payload.begin(), payload.end()) == file, "Plain returns the file");
      fuzzing::require(errorText.empty(), "no message after Plain");
      break;
    case DeploymentReadResult::Opened:
      fuzzing::require(beginsWithMagic(file) && payload.size() + 40 == file.size(),
                       "Opened is a sealed record of the right size");
      fuzzing::require(errorText.empty(), "no message after Opened");
      break;
    case DeploymentReadResult::Failed:
      fuzzing::require(payload.empty(), "no payload after Failed");
      fuzzing::require(fuzzing::isSystemMessage(errorText), "one system message after Failed");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A scratch directory for each input, removed after it: libFuzzer ends a run without
  // destroying what static storage holds.
  const testing::TempDir scratch;
  const std::string path = scratch.file("record");
  const bool sealedMode = (data[0] & 1) != 0;
  ByteView payloadIn;
  if (sealedMode) {
    if (size < 5) return 0;
    payloadIn = ByteView(data + 4, size - 4);
    // The writer seals 1 to kDeploymentMaxPayload bytes and refuses more, writing nothing.
    const DeploymentFacts written = replaceDeploymentRecord(path, payloadIn);
    const bool sealed = !written.failed();
    if (payloadIn.size() > kDeploymentMaxPayload) {
      fuzzing::require(!sealed && written.step == DeploymentStep::PlaintextSize,
                       "a payload over the limit is refused for its size");
      return 0;
    }
    fuzzing::require(sealed, "a payload within the limit is sealed");
    Bytes file = testing::readFile(path);
    const std::size_t at = (std::size_t{data[1]} << 8 | data[2]) % file.size();
    file[at] ^= data[3];
    testing::writeFile(path, file);
  } else {
    testing::writeFile(path, ByteView(data + 1, size - 1));
  }
  const Bytes file = testing::readFile(path);

  SecretBytes payload = {1, 2, 3};
  std::string errorText = "stale";
  const DeploymentReadResult result = readDeploymentRecord(path, &payload, &errorText);
  SecretBytes corePayload = {1, 2, 3};
  const DeploymentFacts facts =
      readDeploymentRecordAt(FileAt::path(path), std::nullopt, corePayload);
  fuzzing::require(
      facts.result == result && corePayload == payload && deploymentMessage(facts) == errorText,
      "the read's message and outcome are those of its facts");
  if (file.empty()) {
    fuzzing::require(result == DeploymentReadResult::Failed, "an empty file fails");
  }
  checkOutcome(file, result, payload, errorText);
  checkOtherReads(scratch, path, 1 + ((data[0] >> 1) % 3u), result, payload, errorText, facts);
  if (sealedMode && data[3] == 0) {
    fuzzing::require(
        result == DeploymentReadResult::Opened &&
            Bytes(payload.begin(), payload.end()) == Bytes(payloadIn.begin(), payloadIn.end()),
        "an untouched record opens to its payload");
  }
  if (sealedMode && data[3] != 0) {
    fuzzing::require(result != DeploymentReadResult::Opened, "a changed record never opens");
  }
  return 0;
}
