#pragma once

// The operator's words for files: why a key file or a record store was refused or could not be
// written, decided from the facts the libraries hand back (the step, errno, the file's type and
// size), never from their message text. Every message is one line without the program's prefix:
// the file, what is wrong in words, and what to do.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "keystore/business_key.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"

namespace business {

// OperatorError is a failure as the operator sees it: an exit status of sysexits.h and one
// line for standard error.
struct OperatorError {
  int status = 0;
  std::string message;
};

// shownPath is |path| as a message names it: as it stands when it is printable ASCII, and as a
// JSON string literal, every other byte escaped, when it is not, so that the line stays one.
std::string shownPath(std::string_view path);

// systemErrorText is the system's words for |error| (strerror), with what ELOOP means for a
// file opened without following a symbolic link.
std::string systemErrorText(int error);

// fileTypeName names a file type that is not a regular file's: "a directory".
std::string fileTypeName(std::uint32_t type);

// describeFileContent names what the file at |path| holds when it is one an operator may give
// in the wrong place: "a business key file", "a sealed record store", "a sealed container" (of
// another kind), "a JSON file, perhaps a manifest"; empty for anything else.
std::string describeFileContent(const std::string& path);

// keyFileError explains why loadBusinessKey gave no key from |keyPath|.
OperatorError keyFileError(const std::string& keyPath, const BusinessKeyFacts& facts);

// keyCreationError explains why loadBusinessKey could not create the key file |keyPath|.
OperatorError keyCreationError(const std::string& keyPath, const BusinessKeyFacts& facts);

// recordFileError explains why loadBusinessRecords refused |recordsPath| under the key of
// |keyPath|, whose business key ID is |keyId| (empty when it is not known), leaving |loaded|
// (the slots before the failing one, or all 128 when the duplicate check failed). A slot that
// does not open names the key ID it was tried with.
OperatorError recordFileError(const std::string& recordsPath, const std::string& keyPath,
                              std::string_view keyId, const RecordLoadFacts& facts,
                              const std::vector<BusinessRecord>& loaded);

// storeWriteError explains the failed |step| of replaceFileDurably for |recordsPath|, with the
// errno it left; |replacing| tells whether a store was there before.
OperatorError storeWriteError(const std::string& recordsPath, ReplaceStep step, int error,
                              bool replacing);

}  // namespace business
