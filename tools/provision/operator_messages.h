#pragma once

// The operator's view around the library's messages: the library's own words stay as they are,
// and these functions add what the operator needs to act: the file, the slot, the system error
// in words, and the probable cause. Every message is one line without the program's prefix.

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "model/business_record.h"
#include "tools/provision/manifest.h"

namespace business {

// OperatorError is a failure as the operator sees it: an exit status of sysexits.h and one
// line for standard error.
struct OperatorError {
  int status = 0;
  std::string message;
};

// systemErrorText is strerror's text for |error|, or what it means here when that is not
// obvious: a symbolic link at |path| that an open refused is named as such.
std::string systemErrorText(int error, const std::string& path);

// fileTypeText names the type of a file that is not a regular one: "is a directory, not a
// regular file".
std::string fileTypeText(const struct stat& status);

// slotName is "slot 4", with the record's identifier when it has one: slot 4 (identifier "svc").
std::string slotName(std::size_t slot, const BusinessRecord* record);

// recordErrorMessage words the refusal of the records of |manifest| with |libraryMessage| in
// the inspector's order: the first slot that validateBusinessRecord refuses, with the slot, the
// identifier and every field that breaks a rule (JSON path, value, the rule in words); when
// every record keeps the rules, the repetition checkDuplicateIdentities refused, with both
// slots, the shared value and which identity it is. The words come from the diagnoses of the
// same rule functions; should they not account for the refusal, the library's message stands.
// For the records of a store, leave recordOfSlot empty: fields are then named without paths.
std::string recordErrorMessage(const Manifest& manifest, std::string_view libraryMessage);

// inactiveRecordError is the refusal of the inactive record of slot |slot| of |manifest| when it
// names fields, which a sealed inactive slot cannot keep: every one of them with its value.
std::optional<std::string> inactiveRecordError(const Manifest& manifest, std::size_t slot);

// keyFileError explains why loadBusinessKey refused the key file |keyPath| with |errorText|.
OperatorError keyFileError(const std::string& keyPath, const std::string& errorText);

// keyCreationError explains why loadBusinessKey could not create the key file |keyPath|.
OperatorError keyCreationError(const std::string& keyPath, const std::string& errorText);

// recordFileError explains why loadBusinessRecords refused |recordsPath| under the key of
// |keyPath| with |errorText|, leaving |loaded| (the slots before the failing one, or all 128
// when the duplicate check failed).
OperatorError recordFileError(const std::string& recordsPath, const std::string& keyPath,
                              const std::string& errorText,
                              const std::vector<BusinessRecord>& loaded);

// recordWriteError explains the failed step of replaceFileDurably for |recordsPath|; errno is
// still as that step left it.
OperatorError recordWriteError(const std::string& recordsPath, ReplaceStep step);

}  // namespace business
