#pragma once

// A new key file and a new store written as a pair, for rekey: the directories of both locked,
// the key created, the records sealed under it and written, the pair read back; and what a run
// that failed removed again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/business_record.h"
#include "records/record_sealing.h"
#include "tools/provision/store/directory_lock.h"
#include "tools/provision/store/key_file.h"
#include "tools/provision/store/pair_inspection.h"
#include "tools/provision/store/store_write.h"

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

// lockPairDirectories locks both directories, in the order of their device and inode, so that
// two runs that write into the same two directories never wait for each other. The facts are
// those of the lock that failed, and the path it was for.
struct PairLockFacts {
  std::string path;
  DirectoryLockFacts lock;
  bool failed() const { return lock.failed(); }
};
PairLockFacts lockPairDirectories(const PairPaths& paths, PairLocks* locks,
                                  const LockWaitNotice& beforeWaiting);

enum class PairStep : std::uint8_t {
  None,
  CreateKey,  // |key| says why
  Seal,       // |seal| says why
  Write,      // |write| says why
  ReadBack,   // the new pair does not inspect: |readBack| says why
  Differs,    // the new pair inspects, to another report
};

struct PairFacts {
  PairStep step = PairStep::None;
  KeyFileFacts key;
  SealFacts seal;
  StoreWriteFacts write;
  PairInspection readBack;

  bool failed() const { return step != PairStep::None; }
};

// writeNewPair creates NEWKEY, seals |records| under its key into NEWRECORDS and reads the pair
// back, which must report |report|. The new key is wiped before this returns.
PairFacts writeNewPair(const PairPaths& paths, const std::vector<BusinessRecord>& records,
                       const std::string& report);

// What removeNewPair did: the files it removed, and the first it could not remove with why.
struct PairRemoval {
  std::vector<std::string> removed;
  std::optional<std::string> left;
  int leftError = 0;
};

// removeNewPair removes what a failed run created: every file now at NEWKEY or NEWRECORDS,
// which held none when the run took the locks, and any temporary file of either.
PairRemoval removeNewPair(const PairPaths& paths, const PairLocks& locks);

}  // namespace business
