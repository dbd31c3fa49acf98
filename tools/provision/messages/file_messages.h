#pragma once

// The operator's words for key files and record stores: why one was refused or could not be
// written, from the facts the libraries and the store steps hand back (the step, errno, the
// file's type, size and kind), never from their message text. Every message is one line
// without the program's prefix: the file, what is wrong in words, and what to do.

#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"
#include "tools/provision/messages/operator_error.h"
#include "tools/provision/store/file_kind.h"
#include "tools/provision/store/key_file.h"
#include "tools/provision/store/pair_inspection.h"

namespace business {

// fileKindWords names what a file of |kind| is, for a file in the wrong place: "a business key
// file", "a sealed record store", "a sealed container" (of another kind), "a JSON file, perhaps
// a manifest"; empty for any other.
std::string fileKindWords(FileKind kind);

// keyFileError explains why no key came from |keyPath|.
// |then|, in each of these, is what the situation adds at the end of the line.
OperatorError keyFileError(const std::string& keyPath, const KeyFileFacts& facts,
                           std::string_view then = {});

// keyKeptError refuses, for create-key, the file at |keyPath| that is no valid key file: it
// is never replaced.
OperatorError keyKeptError(const std::string& keyPath, const KeyFileFacts& facts);

// keyCreationError explains why the key file |keyPath| could not be created (not a write that
// was cancelled).
OperatorError keyCreationError(const std::string& keyPath, const KeyCreationFacts& facts,
                               std::string_view then = {});

// How a line about a store that does not load goes on: it is the refusal, or it goes on with
// what seal does about it.
enum class StoreRefusalUse : std::uint8_t {
  Refused,         // show, inspect, rekey: the store is refused
  SealRefused,     // seal without --force: it names --force
  ForcedReplaced,  // seal --force: a warning, the store was replaced
  ForcedWouldBe,   // seal --force --dry-run: a warning, it would be
};

// afterRefusal is what follows the refusal of a store that does not load, for |use|.
std::string_view afterRefusal(StoreRefusalUse use);

// recordFileError explains why the store |recordsPath| was refused under the key of |keyPath|,
// whose business key ID is |keyId| (empty when it is not known), leaving |loaded| (the slots
// before the failing one, or all 128 when the duplicate check failed). A slot that does not
// open names the key ID it was tried with.
OperatorError recordFileError(const std::string& recordsPath, const std::string& keyPath,
                              std::string_view keyId, const RecordLoadFacts& facts,
                              const std::vector<BusinessRecord>& loaded,
                              StoreRefusalUse use = StoreRefusalUse::Refused);

// inspectionError is the refusal of a pair that does not inspect, in the words of inspect.
OperatorError inspectionError(const std::string& keyPath, const std::string& recordsPath,
                              const PairInspection& inspection, std::string_view then = {});

// unrepresentableError says that show printed |records| with U+FFFD in place of bytes that
// are not UTF-8, naming the first string of |unrepresentable| (slot and field) and how many
// more there are.
std::string unrepresentableError(const std::string& records,
                                 const std::vector<std::string>& unrepresentable);

// storeWriteError explains the failed replacement |facts| of |recordsPath|; |replacing| tells
// whether a store was there before.
OperatorError storeWriteError(const std::string& recordsPath, const ReplaceFacts& facts,
                              bool replacing, std::string_view then = {});

}  // namespace business
