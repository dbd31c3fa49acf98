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
#include "tools/provision/store/file_kind.h"
#include "tools/provision/store/key_file.h"
#include "tools/provision/store/pair_inspection.h"
#include "words/operator_error.h"
#include "words/pair_words.h"

namespace business {

// keyKeptError refuses, for create-key, the file at |keyPath| that is no valid key file: it
// is never replaced.
OperatorError keyKeptError(const std::string& keyPath, const KeyFileFacts& facts);

// keyCreationError explains why the key file |keyPath| could not be created (not a write that
// was cancelled).
OperatorError keyCreationError(const std::string& keyPath, const KeyCreationFacts& facts,
                               std::string_view then = {});

// inspectionError is the refusal of a pair that does not inspect, in the words of inspect.
OperatorError inspectionError(const std::string& keyPath, const std::string& recordsPath,
                              const PairInspection& inspection, std::string_view then = {});

// readBackDiffersError refuses a pair the tool wrote that reads back but does not report what
// the pair of |recordsPath| does under |keyPath|; |written| names, in the operator's words, what
// was written ("DIR: the staged pair").
OperatorError readBackDiffersError(const std::string& written, const std::string& recordsPath,
                                   const std::string& keyPath, std::string_view then = {});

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
