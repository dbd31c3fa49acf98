#pragma once

// The inspection: the business key and the record file loaded, the report of the active records
// made, and the exit statuses of business-inspect. Tools that show what a device would print
// run the same steps through inspectStore.

#include <string>
#include <vector>

#include "common/file_io.h"
#include "keystore/business_key.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"

namespace business {

inline constexpr int kInspectionSucceeded = 0;
inline constexpr int kReportNotWritten = 1;
inline constexpr int kBusinessKeyUnavailable = 2;
inline constexpr int kRecordFileRejected = 3;

// runInspectionIn loads the business key (never creating one) and the record file of the data
// directory |dataDirectory|, then writes one line per active record and the completion marker
// to standard output:
//   RECORD=<identifier>:<generation>:<0 native | 1 APK service>:<64 hex digits>
//   RECORD_INSPECTION_COMPLETE=1
// It opens the directory once (following a link as the open of a path through it would) and
// both files through that descriptor: an exchange of the directory with another, between the two
// opens, cannot hand it the key of one pair and the store of the other. A directory that cannot
// be opened makes the key unavailable, as the key file's open would. The report goes out as one
// buffer through one write loop, and standard output is closed after it. It returns the exit
// status: kReportNotWritten when not every byte of the report was written or the close reported
// an error. Nothing is written unless both files are accepted, and no message is written
// anywhere.
int runInspectionIn(const char* dataDirectory);

// InspectionResult is what an inspection found, before anything is written. A caller that
// words a refusal makes its message from the facts.
struct InspectionResult {
  int status = kInspectionSucceeded;
  std::string report;                   // the output of runInspectionIn, when it succeeded
  BusinessKeyFacts keyFacts;            // why the key was unavailable
  RecordLoadFacts recordFacts;          // why the record file was rejected
  std::vector<BusinessRecord> records;  // on a rejected record file, the slots before the failure
};

// inspectStore runs the steps of runInspectionIn on the key file |keyFile| and the record file
// |recordFile| without writing anything, for tools that show on another machine what a device
// would print, and why it would refuse.
InspectionResult inspectStore(const FileAt& keyFile, const FileAt& recordFile);

// inspectionReport is the output of runInspectionIn for an accepted record list.
std::string inspectionReport(const std::vector<BusinessRecord>& records);

}  // namespace business
