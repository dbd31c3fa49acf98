#include "inspect/inspection.h"

#include <cstdio>
#include <vector>

#include "inspect/fingerprint.h"
#include "keystore/business_key.h"
#include "records/record_file.h"

namespace business {
namespace {

// Writes "RECORD=<identifier>:<generation>:<kind flag>:" and the 64 lowercase hex digits of the
// fingerprint with a line feed. The digits go out in one fwrite: the same bytes as a "%02x"
// printf per byte, without the 32 format parses per line that would cost more than the rest of
// the run's work on a full store.
void printRecordLine(const BusinessRecord& record) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const Sha256Digest fingerprint = recordFingerprint(record);
  char digits[2 * kSha256Size + 1];
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    digits[2 * i] = kHexDigits[fingerprint[i] >> 4];
    digits[2 * i + 1] = kHexDigits[fingerprint[i] & 0xf];
  }
  digits[2 * kSha256Size] = '\n';
  std::printf("RECORD=%s:%u:%u:", record.identifier.c_str(),
              static_cast<unsigned>(record.generation), record.apkService ? 1u : 0u);
  std::fwrite(digits, 1, sizeof digits, stdout);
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
