#pragma once

// Installing a staged pair into the install directory, rolling back to the pair before, and
// telling what is installed. The inspector's data directory is a symbolic link made once by the
// platform to <install directory>/current; only the install directory's contents change:
//   lock               the file whose lock makes installs follow one another
//   pair-<16 hex>/     an installed pair (.key and records.bin), named after its bytes
//   new-<pid>-<hex>/   the copy being made, renamed to pair-<hex> once it inspects
//   current, previous  symbolic links to the live pair and the one before it
// Every step returns the facts of the command (its step None when it went through); the words
// are made from them once, by main, in install_messages.h.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "keystore/business_key.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"
#include "words/key_file_facts.h"

namespace business {

struct InstallSettings {
  std::string installDirectory;  // where every install works
  std::string dataDirectory;     // the inspector's path, which resolves to the live pair
  // Called once, with the lock file's path, before waiting for another process that holds it.
  LockWaitNotice beforeWaiting = {};
  // Asked just before the live pair is switched: false calls the install off.
  std::function<bool()> goesOn = [] { return true; };
};

// The step at which a command stopped. Before Switch nothing the inspector reads has changed.
enum class InstallStep : std::uint8_t {
  None,
  StagedOpen,       // |error| (ENOENT: there is none); |entry| empty
  StagedType,       // the operand is a file of |type|, not a directory
  StagedIsData,     // the operand is the data directory, the pair it resolves to
  StagedIsParent,   // the operand is the directory that holds the data directory
  StagedIsInstall,  // the operand is the install directory, or |entry|, one of its pairs
  InstallOpen,      // the install directory cannot be opened; |error|
  WrongUser,        // the install directory belongs to |owner|, not to the installer
  Lock,             // the lock file cannot be opened or locked; |error|
  LockFile,         // the lock file is not a regular file of the installer's (|type|, |owner|)
  Leftover,         // |entry|, left by a killed run, cannot be removed; |error|
  StagedFile,       // |entry| of the staged directory cannot be read; |staged|
  KeyRefused,       // |keyFacts|
  StoreRefused,     // |recordFacts|, |records|, |keyId|
  Copy,             // |entry|, the copy or one of its files, cannot be made; |error|
  CopySync,         // |entry| of the copy cannot be synced (empty: the directory); |error|
  NameTaken,        // |entry| exists already holding other bytes
  PairRead,         // |entry|, a pair of the install directory or its file, cannot be read; |error|
  ReadLink,         // the link |entry| cannot be read, or names no pair; |error|
  Cancelled,        // the install was called off before the switch
  Link,             // the link |entry| cannot be made or moved into place; |error|
  NoPrevious,       // rollback: there is no previous pair, or it is the live one
  Switch,           // the live pair could not be switched; |error|
  // From here on the new pair is live.
  SyncAfter,   // the install directory's new entries may not be durable; |error|
  RemoveAfter  // |entry|, a pair that neither link names, cannot be removed; |error|
};

// A pair as an install or status found it.
struct PairFacts {
  std::string name;  // "pair-<16 hex>"; empty when there is none
  std::size_t activeRecords = 0;
  std::string keyId;
  bool inspects = false;  // it loads as the inspector reads it
};

// What was found of a staged file that could not be read.
struct StagedFileFacts {
  FileOpenStep open = FileOpenStep::None;
  RefusedFile file;
};

enum class InstallOutcome : std::uint8_t { Installed, AlreadyLive, RolledBack };

// What a command found: the step it stopped at, with what the words of that step name, and the
// pairs that are live and kept once it is done.
struct InstallFacts {
  InstallStep step = InstallStep::None;
  InstallOutcome outcome = InstallOutcome::Installed;
  int error = 0;
  std::uint32_t type = 0;  // S_IFMT bits
  uid_t owner = 0;
  std::string entry;  // a file or entry by its name in its directory
  StagedFileFacts staged;
  KeyFileFacts keyFacts;
  RecordLoadFacts recordFacts;
  std::vector<BusinessRecord> records;  // the records loaded before a store was refused
  bool inCopy = false;   // the loaders failed on the installer's copy, not on the staged bytes
  std::string copyName;  // the copy's directory, while it is made
  PairFacts incoming;    // the staged pair, as its copy was checked
  PairFacts live;        // after the command
  PairFacts previous;    // after the command

  bool failed() const { return step != InstallStep::None; }
};

// installPair makes the pair in |stagedDirectory| live: under the lock, it reads the staged key
// file and store once, writes its own copy into a new directory of the install directory,
// checks the copy through that directory's descriptor as the inspector reads a pair, syncs it,
// names it after its bytes, and switches `current` to it by renaming a new link over the old
// one, `previous` naming the pair that was live. A pair that is live already is left as it is.
InstallFacts installPair(const std::string& stagedDirectory, const InstallSettings& settings);

// rollBack makes the previous pair live again in one step, exchanging `current` and `previous`.
InstallFacts rollBack(const InstallSettings& settings);

// readStatus tells which pairs `current` and `previous` name and what they hold; it waits for an
// install that runs and changes nothing, leftovers included.
InstallFacts readStatus(const InstallSettings& settings);

}  // namespace business
