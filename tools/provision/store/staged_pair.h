#pragma once

// A pair staged for a device: a new directory holding the key file and the record store under
// the names the device reads, made beside its final name and put there in one step, once the
// copy inspects as the pair it came from.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/unique_fd.h"
#include "tools/provision/store/pair_inspection.h"

namespace business {

enum class StageStep : std::uint8_t {
  None,
  Cancelled,   // the caller called it off before the rename: nothing is left
  Name,        // the random source gave no temporary name
  Create,      // the temporary directory could not be created: |error|
  ReadInput,   // the input |file| could not be read again: |error| (0 when it ended early)
  WriteFile,   // the copy of |file| could not be written: |error|
  Sync,        // the new directory could not be synced: |error|
  ReadBack,    // the copy does not inspect: |readBack| says why
  Differs,     // the copy inspects to another report
  Exists,      // DIR appeared meanwhile
  Rename,      // the directory could not be put in place: |error|
  SyncParent,  // it is in place, but its parent could not be synced: |error|
};

// What a run could not remove of what it made: a path inside the parent, and why.
struct StagingLeft {
  std::string name;
  int error = 0;
};

struct StageFacts {
  StageStep step = StageStep::None;
  int error = 0;
  std::string file;     // the operand the step was about: KEYFILE or RECORDS
  std::string staging;  // the name of the staging directory in the parent, once it was made
  PairInspection readBack;
  std::string keyId;              // the business key ID of the key file staged
  std::vector<StagingLeft> left;  // what a failed run could not remove, deepest first

  bool failed() const { return step != StageStep::None && step != StageStep::SyncParent; }
};

// stagePair creates |directory| holding a copy of |keyPath| and |recordsPath|, which inspect
// to |report|: modes 0700 and 0600, each file synced, the directory synced, then renamed into
// place, never over anything there, and its parent synced. |parent| is the directory of
// |directory|, opened and locked exclusively by the caller as every writer of this tool locks
// it; the staging directories that killed runs left there, of any DIR, are removed first. A
// failure before the rename removes what the run made, and says in |left| what it could not.
// |mayGoOn| is asked before the staging directory is made and again just before the rename;
// when it says no, the run stops there, Cancelled.
StageFacts stagePair(const UniqueFd& parent, const std::string& keyPath,
                     const std::string& recordsPath, const std::string& directory,
                     const std::string& report, const std::function<bool()>& mayGoOn);

}  // namespace business
