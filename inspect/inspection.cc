#include "inspect/inspection.h"

#include <cstdio>
#include <vector>

#include "inspect/fingerprint.h"
#include "keystore/business_key.h"
#include "records/record_file.h"

namespace business {
namespace {

void printRecordLine(const BusinessRecord& record) {
  const Sha256Digest fingerprint = recordFingerprint(record);
  std::printf("RECORD=%s:%u:%u:", record.identifier.c_str(),
              static_cast<unsigned>(record.generation), record.apkService ? 1u : 0u);
  for (std::uint8_t byte : fingerprint) std::printf("%02x", byte);
  std::putchar('\n');
}

}  // namespace

int runInspection(const std::string& keyPath, const std::string& recordsPath) {
  std::string errorText;
  BusinessKey key{};
  if (!loadBusinessKey(keyPath, false, &key, &errorText)) return kBusinessKeyUnavailable;

  std::vector<BusinessRecord> records;
  const bool loaded = loadBusinessRecords(recordsPath, key, &records, &errorText);
  wipeBusinessKey(&key);
  if (!loaded) return kRecordFileRejected;

  for (const BusinessRecord& record : records) {
    if (record.active) printRecordLine(record);
  }
  std::puts("RECORD_INSPECTION_COMPLETE=1");
  return kInspectionSucceeded;
}

}  // namespace business
