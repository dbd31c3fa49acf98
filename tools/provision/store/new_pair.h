#pragma once

// A new key file and a new store written as a pair, for rekey: the directories of both locked,
// the key created, the records sealed under it and written, the pair read back; and what a run
// that failed, or was interrupted, removed again.

#include <cstdint>
#include <string>
#include <vector>

#include "model/business_record.h"
#include "records/record_sealing.h"
#include "tools/provision/store/key_file.h"
#include "tools/provision/store/pair_inspection.h"
#include "tools/provision/system/directory_lock.h"
#include "tools/provision/system/file_write.h"

namespace business {

struct PairPaths {
  std::string newKey;
  std::string newRecords;
};

// The locks on the directories of NEWKEY and NEWRECORDS: one lock when they share a directory,
// since a second descriptor of the same directory would wait for the first one's lock.
struct PairLocks {
  UniqueFd keyDirectory;
  UniqueFd recordsDirectory;  // not valid when NEWRECORDS lies beside NEWKEY
  const UniqueFd& ofRecords() const {
    return recordsDirectory.valid() ? recordsDirectory : keyDirectory;
  }
};

// lockPairDirectories opens both directories, tells from the descriptors whether they are one
// (so that no path, link or directory made meanwhile can make a run wait for itself), and locks
// them in the order of their device and inode, so that two runs that write into the same two
// directories never wait for each other. The facts are those of the step that failed, and the
// path it was for.
struct PairLockFacts {
  std::string path;
  DirectoryLockFacts lock;
  bool failed() const { return lock.failed(); }
};
PairLockFacts lockPairDirectories(const PairPaths& paths, PairLocks& locks,
                                  const LockWaitNotice& beforeWaiting);

enum class PairStep : std::uint8_t {
  None,
  CreateKey,    // |key| says why
  Seal,         // |seal| says why
  Write,        // |write| says why
  Interrupted,  // the write of |key| or of |write| was cancelled before its rename
  ReadBack,     // the new pair does not inspect: |readBack| says why
  Differs,      // the new pair inspects, to another report
};

struct PairFacts {
  PairStep step = PairStep::None;
  KeyCreationFacts key;
  SealFacts seal;
  FileWriteFacts write;
  PairInspection readBack;
  std::string newKeyId;  // the business key ID of NEWKEY, once it was created

  bool failed() const { return step != PairStep::None; }
};

// writeNewPair creates NEWKEY, seals |records| under its key into NEWRECORDS and reads the pair
// back, which must report |report|. |goesOn| is asked before each of the two files is put in
// place. The new key is wiped before this returns.
PairFacts writeNewPair(const PairPaths& paths, const std::vector<BusinessRecord>& records,
                       const std::string& report, const WriteGoesOn& goesOn);

// What removeNewPair did: the files it removed, and each one it could not remove with why.
struct LeftPath {
  std::string path;
  int error = 0;
};
struct PairRemoval {
  std::vector<std::string> removed;
  std::vector<LeftPath> left;
};

// removeNewPair removes what a failed run created: every file now at NEWKEY or NEWRECORDS,
// which held none when the run took the locks, and any temporary file of either.
PairRemoval removeNewPair(const PairPaths& paths, const PairLocks& locks);

}  // namespace business
