#include "inspect/inspection.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <vector>

#include "common/file_io.h"
#include "common/phase_marks.h"
#include "common/unique_fd.h"
#include "inspect/fingerprint.h"
#include "keystore/business_key.h"
#include "records/record_file.h"

namespace business {
namespace {

constexpr std::string_view kCompletionMarker = "RECORD_INSPECTION_COMPLETE=1\n";
// A record line: "RECORD=", an identifier of at most 31 bytes once validated, then its tail:
// ":", up to 10 digits of generation, ":0:" or ":1:", 64 hex digits and the line feed.
constexpr std::size_t kLineTailSize = 1 + 10 + 3 + 2 * kSha256Size + 1;
constexpr std::size_t kMaxRecordLineSize = 7 + 31 + kLineTailSize;

// Appends "RECORD=<identifier>:<generation>:<kind flag>:<64 lowercase hex digits>\n": the bytes
// a "RECORD=%s:%u:%u:" printf and a "%02x" per fingerprint byte would write.
void appendRecordLine(std::string& report, const BusinessRecord& record) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  const Sha256Digest fingerprint = recordFingerprint(record);
  report.append("RECORD=");
  // Up to a NUL, as %s would; validation allows none.
  report.append(record.identifier.substr(0, record.identifier.find('\0')));
  char tail[kLineTailSize];
  char* out = tail;
  *out++ = ':';
  out = std::to_chars(out, out + 10, record.generation).ptr;
  for (const char c : std::string_view(record.apkService ? ":1:" : ":0:")) *out++ = c;
  for (const std::uint8_t byte : fingerprint) {
    *out++ = kHexDigits[byte >> 4];
    *out++ = kHexDigits[byte & 0xf];
  }
  *out++ = '\n';
  report.append(tail, static_cast<std::size_t>(out - tail));
}

// The list is handed to one that is never destroyed: the process ends right after the report,
// and releasing its blocks one by one would be work the kernel does anyway when it reclaims the
// address space. Reachable from static storage, the blocks are not leaks to a leak checker.
void keepUntilExit(std::vector<BusinessRecord>& records) {
  static auto* const kept = new std::vector<BusinessRecord>;
  kept->swap(records);
}

}  // namespace

std::string inspectionReport(const std::vector<BusinessRecord>& records) {
  std::string report;
  report.reserve(records.size() * kMaxRecordLineSize + kCompletionMarker.size());
  for (const BusinessRecord& record : records) {
    if (record.active) appendRecordLine(report, record);
  }
  report.append(kCompletionMarker);
  return report;
}

InspectionResult inspectStore(const FileAt& keyFile, const FileAt& recordFile) {
  InspectionResult result;
  BusinessKey key{};
  result.keyFacts = loadBusinessKeyAt(keyFile, KeyCreation::Refused, key);
  if (result.keyFacts.failed()) {
    result.status = kBusinessKeyUnavailable;
    return result;
  }
  BUSINESS_PHASE(kPhaseStoreRead);
  result.recordFacts = loadBusinessRecordsAt(recordFile, key, result.records);
  wipeBusinessKey(&key);
  if (result.recordFacts.failed()) {
    result.status = kRecordFileRejected;
    return result;
  }
  BUSINESS_PHASE(kPhaseReport);
  result.report = inspectionReport(result.records);
  return result;
}

int runInspectionIn(const char* dataDirectory) {
  UniqueFd directory(::open(dataDirectory, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return kBusinessKeyUnavailable;
  InspectionResult result =
      inspectStore({directory.get(), kBusinessKeyFileName}, {directory.get(), kRecordFileName});
  directory.reset();
  if (result.status != kInspectionSucceeded) return result.status;
  keepUntilExit(result.records);
  BUSINESS_PHASE(kPhaseWrite);
  // The report has arrived when the kernel took every byte and closing reported no error.
  return writeAndClose(STDOUT_FILENO, asBytes(result.report)) ? kInspectionSucceeded
                                                              : kReportNotWritten;
}

}  // namespace business
