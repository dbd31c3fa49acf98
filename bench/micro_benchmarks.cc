// Micro-benchmarks of the inspector's hot steps: decoding a full and an empty record file,
// fingerprinting a record and validating one.

#include <benchmark/benchmark.h>

#include "container/deployment_record.h"
#include "inspect/fingerprint.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"
#include "validation/record_rules.h"

namespace business {
namespace {

using testing::kTestBusinessKey;

// A native record whose two lists take 262 of the 264 bytes a slot offers.
BusinessRecord nearCapacityNative(int index) {
  BusinessRecord record = testing::sampleNativeRecord();
  // The index goes into the identifier, name and path, so records made with different indexes
  // differ in all three, while the lists stay the same size.
  record.identifier = "native-" + std::to_string(index);
  record.nativeName = "worker" + std::to_string(index);
  record.nativePath = "opt/vendor/bin/worker" + std::to_string(index);
  // These strings hold 100 + 60 + 2 = 162 bytes and the environment 4 + 80 = 84, so 246 bytes are
  // text and the encoding has to fit in what is left. Lengthening one by a few bytes can push the
  // record over the slot's limit.
  record.arguments = {RecordString(100, 'a'), RecordString(60, 'b'), "-v"};
  record.environment = {RecordString("ENV=" + std::string(80, 'e'))};
  return record;
}

void BM_DecodeRecordSlotsFull(benchmark::State& state) {
  std::vector<BusinessRecord> records;
  for (int i = 0; i < 128; ++i) records.push_back(nearCapacityNative(i));
  // The image is built before the loop, so its cost stays out of the timing.
  const Bytes image = testing::buildRecordImage(records);
  std::vector<BusinessRecord> decoded;
  for (auto _ : state) {
    // A rejected image marks the run as failed, so the time of an early refusal can't pass for a
    // decoding time.
    if (!decodeRecordSlots(image, kTestBusinessKey, &decoded, nullptr))
      state.SkipWithError("rejected");
    benchmark::DoNotOptimize(decoded.data());
  }
}
BENCHMARK(BM_DecodeRecordSlotsFull);

void BM_DecodeRecordSlotsInactive(benchmark::State& state) {
  const Bytes image = testing::buildRecordImage({});
  std::vector<BusinessRecord> decoded;
  for (auto _ : state) {
    if (!decodeRecordSlots(image, kTestBusinessKey, &decoded, nullptr))
      state.SkipWithError("rejected");
    benchmark::DoNotOptimize(decoded.data());
  }
}
BENCHMARK(BM_DecodeRecordSlotsInactive);

void BM_RecordFingerprint(benchmark::State& state) {
  const BusinessRecord record = nearCapacityNative(1);
  // Without DoNotOptimize the compiler could drop a call whose result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(recordFingerprint(record));
}
BENCHMARK(BM_RecordFingerprint);

void BM_ValidateBusinessRecord(benchmark::State& state) {
  const BusinessRecord record = nearCapacityNative(1);
  for (auto _ : state) benchmark::DoNotOptimize(validateBusinessRecord(record, nullptr));
}
BENCHMARK(BM_ValidateBusinessRecord);

// Gives each key file benchmark a real file to read: SetUp writes the magic followed by the test
// key into a new temporary directory, and TearDown destroys that directory's owner.
class KeyFileFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    dir_ = std::make_unique<testing::TempDir>();
    path_ = dir_->file(".key");
    Bytes payload(kBusinessKeyMagic.begin(), kBusinessKeyMagic.end());
    payload.insert(payload.end(), kTestBusinessKey.begin(), kTestBusinessKey.end());
    writeDeploymentRecord(path_, payload, nullptr);
  }
  void TearDown(const benchmark::State&) override { dir_.reset(); }

 protected:
  // Held by pointer because the library keeps the fixture object from registration on, while the
  // directory should last only from SetUp to TearDown.
  std::unique_ptr<testing::TempDir> dir_;
  std::string path_;
};

BENCHMARK_F(KeyFileFixture, BM_ReadDeploymentRecord)(benchmark::State& state) {
  SecretBytes payload;
  for (auto _ : state) {
    if (readDeploymentRecord(path_, &payload, nullptr) != DeploymentReadResult::Opened) {
      state.SkipWithError("not opened");
    }
  }
}

BENCHMARK_F(KeyFileFixture, BM_LoadBusinessKey)(benchmark::State& state) {
  BusinessKey key{};
  for (auto _ : state) {
    if (!loadBusinessKey(path_, false, &key, nullptr)) state.SkipWithError("not loaded");
  }
  // Every iteration fills the same array, so one wipe after the loop covers them all and isn't
  // timed.
  wipeBusinessKey(&key);
}

}  // namespace
}  // namespace business

// Defines main, so it must stay outside the namespaces.
BENCHMARK_MAIN();
