#pragma once

// What seal and check do with a manifest, step by step, in the order that keeps every input
// read and checked before the directory lock is taken and anything is written:
//   prepareStore: the records of the manifest checked with the inspector's rules, sealed under
//     the key and loaded back as the inspector loads them;
//   checkTarget: RECORDS is new, or an existing regular file that is none of the inputs;
//   loadExistingStore (under the lock): what RECORDS holds now, and whether it may be replaced;
//   writeStore (under the lock): the new store in place, atomically and durably.
// A dry run (seal --dry-run) takes every step but the write, under a shared lock, and checks
// instead that the write could begin (checkStoreDirectoryWritable).

#include <optional>
#include <string>
#include <vector>

#include "common/business_key_buffer.h"
#include "common/bytes.h"
#include "common/file_io.h"
#include "model/business_record.h"
#include "tools/provision/file_messages.h"
#include "tools/provision/manifest.h"

namespace business {

// The store that sealing a manifest under a key gives, and the records it loads back to.
struct PreparedStore {
  Manifest manifest;
  Bytes image;
  std::vector<BusinessRecord> loaded;
};

// prepareStore reads the manifest |manifestOperand|, checks its records and seals them under
// |key|; everything seal does before it writes. It refuses, on one line, the records that a
// device would refuse or that sealing would change: an inactive record that names fields; the
// first record that breaks a rule, with every rule it breaks (and how many other records break
// one); every identity that two active records share.
bool prepareStore(const BusinessKey& key, const std::string& manifestOperand, PreparedStore* store,
                  OperatorError* error);

// checkTarget refuses a RECORDS that is not a regular file, or that is KEYFILE or the manifest
// under any name or link. |exists| tells whether there is a file at RECORDS.
bool checkTarget(const std::string& records, const std::string& keyPath,
                 const std::string& manifestOperand, bool* exists, OperatorError* error);

// Whether a seal writes RECORDS or only says what it would write (--dry-run).
enum class SealRun { Write, DryRun };

// loadExistingStore loads an existing RECORDS into |before| under |key|. A store that does not
// open under the key is refused (65) unless |force|; then it is replaced (or, in a dry run,
// would be), with a warning in |warnings|. What cannot be a store (another size, a key file, a
// manifest) is refused whatever |force| says, naming what it is (73); a RECORDS that cannot be
// read is an input error (66).
bool loadExistingStore(const std::string& records, const std::string& keyPath,
                       const BusinessKey& key, bool force, SealRun run,
                       std::optional<std::vector<BusinessRecord>>* before,
                       std::vector<std::string>* warnings, OperatorError* error);

// writeStore puts |image| in place at |records| through a temporary file; |replacing| tells
// whether a file is there to be replaced.
bool writeStore(const std::string& records, ByteView image, bool replacing, OperatorError* error);

// checkStoreDirectoryWritable refuses, as writeStore would, a RECORDS whose directory
// |lockedDirectory| this run may not create its temporary file in; |replacing| tells whether a
// file is there to be replaced.
bool checkStoreDirectoryWritable(const UniqueFd& lockedDirectory, const std::string& records,
                                 bool replacing, OperatorError* error);

// lockTargetDirectory takes the lock of the kind |kind| on the directory of |path|, saying on
// standard error that it waits when another run holds a lock that excludes it.
bool lockTargetDirectory(const std::string& path, UniqueFd* lock, OperatorError* error,
                         DirectoryLock kind = DirectoryLock::Exclusive);

}  // namespace business
