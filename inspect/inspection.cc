#include "inspect/inspection.h"

#include <cstdio>

#include "inspect/fingerprint.h"
#include "keystore/business_key.h"
#include "records/record_file.h"

namespace business {
namespace {

// Appends "RECORD=<identifier>:<generation>:<kind flag>:", the 64 lowercase hex digits of the
// fingerprint and a line feed: the bytes of a "%02x" printf per byte, without the 32 format
// parses per line that would cost more than the rest of the run's work on a full store.
void appendRecordLine(std::string& report, const BusinessRecord& record) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const Sha256Digest fingerprint = recordFingerprint(record);
  report += "RECORD=";
  report += record.identifier;
  report += ':';
  report += std::to_string(record.generation);
  report += record.apkService ? ":1:" : ":0:";
  for (const std::uint8_t byte : fingerprint) {
    report += kHexDigits[byte >> 4];
    report += kHexDigits[byte & 0xf];
  }
  report += '\n';
}

}  // namespace

std::string inspectionReport(const std::vector<BusinessRecord>& records) {
  std::string report;
  for (const BusinessRecord& record : records) {
    if (record.active) appendRecordLine(report, record);
  }
  report += "RECORD_INSPECTION_COMPLETE=1\n";
  return report;
}

InspectionResult inspectStore(const std::string& keyPath, const std::string& recordsPath) {
  InspectionResult result;
  BusinessKey key{};
  if (!loadBusinessKey(keyPath, false, &key, &result.errorText)) {
    result.status = kBusinessKeyUnavailable;
    return result;
  }
  const bool loaded = loadBusinessRecords(recordsPath, key, &result.records, &result.errorText);
  wipeBusinessKey(&key);
  if (!loaded) {
    result.status = kRecordFileRejected;
    return result;
  }
  result.report = inspectionReport(result.records);
  return result;
}

int runInspection(const std::string& keyPath, const std::string& recordsPath) {
  const InspectionResult result = inspectStore(keyPath, recordsPath);
  if (result.status == kInspectionSucceeded) {
    std::fwrite(result.report.data(), 1, result.report.size(), stdout);
  }
  return result.status;
}

}  // namespace business
