#pragma once

// The words of a pair that does not inspect: why no key came from a key file, and why a store
// was refused under it, from the facts the libraries hand back (the step, errno, the file's
// type, size and kind, the slot), never from their message text. Each is one line without the
// program's prefix: the file, what is wrong in words, and what to do.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/business_record.h"
#include "records/record_load_facts.h"
#include "words/file_words.h"
#include "words/key_file_facts.h"
#include "words/operator_error.h"

namespace business {

// fileKindWords names what a file of |kind| is, for a file in the wrong place: "a business key
// file", "a sealed record store", "a sealed container" (of another kind), "a JSON file, perhaps
// a manifest"; empty for any other.
std::string fileKindWords(FileKind kind);

// keyFileError explains why no key came from |keyPath|.
// |then|, in each of these, is what the situation adds at the end of the line.
OperatorError keyFileError(const std::string& keyPath, const KeyFileFacts& facts,
                           std::string_view then = {});

// How a line about a store that does not load goes on: it is the refusal, or it goes on with
// what seal does about it.
enum class StoreRefusalUse : std::uint8_t {
  Refused,         // show, inspect, rekey, an install: the store is refused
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

// storeRefusalError is recordFileError in the frame |frame|.
OperatorError storeRefusalError(const std::string& recordsPath, const std::string& keyPath,
                                std::string_view keyId, const RecordLoadFacts& facts,
                                const std::vector<BusinessRecord>& loaded,
                                const file_words::LineFrame& frame);

}  // namespace business
