#include "tools/provision/store/existing_store.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "records/record_file.h"

namespace business {
namespace {

// Reads the file at |records| again, for the survey of its slots; the facts of a read that
// failed.
RecordLoadFacts readImage(const std::string& records, Bytes* image) {
  RecordLoadFacts facts;
  UniqueFd fd;
  const FileOpenFacts opened =
      openRegularFileForReading(FileAt::path(records), kRecordFileSize, kRecordFileSize, fd);
  if (opened.failed()) {
    facts.step = RecordLoadStep::Open;
    facts.file.error = opened.file.error;
    return facts;
  }
  image->resize(kRecordFileSize);
  errno = 0;
  if (!readFully(fd.get(), *image)) {
    facts.step = RecordLoadStep::Read;
    facts.file.error = errno;
  }
  return facts;
}

}  // namespace

ExistingStoreFacts loadExistingStore(const std::string& records, const BusinessKey& key) {
  ExistingStoreFacts facts;
  facts.load = loadBusinessRecordsAt(FileAt::path(records), key, facts.records);
  switch (facts.load.step) {
    case RecordLoadStep::None:
      facts.verdict = ExistingStore::Loaded;
      return facts;
    case RecordLoadStep::Open:
      // Gone since it was examined, or unusable.
      facts.verdict =
          facts.load.file.error == ENOENT ? ExistingStore::Gone : ExistingStore::Unreadable;
      return facts;
    case RecordLoadStep::TypeOrSize:
      facts.verdict =
          facts.load.file.type == S_IFREG ? ExistingStore::NoStore : ExistingStore::Unreadable;
      if (facts.verdict == ExistingStore::NoStore) facts.kind = kindOfFile(records);
      return facts;
    case RecordLoadStep::Read:
      facts.verdict = ExistingStore::Unreadable;
      return facts;
    default:
      break;
  }
  Bytes image;
  if (const RecordLoadFacts read = readImage(records, &image); read.failed()) {
    facts.load = read;
    facts.verdict = ExistingStore::Unreadable;
    return facts;
  }
  facts.survey = surveyStore(image, key);
  facts.load.file.size = kRecordFileSize;
  if (facts.survey.brokenHeaders.empty()) {
    facts.verdict = ExistingStore::NotOpening;
  } else {
    facts.verdict = ExistingStore::BrokenHeaders;
    facts.kind = kindOfFile(records);
  }
  return facts;
}

}  // namespace business
