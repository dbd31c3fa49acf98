#pragma once

// Installing a staged pair: a directory holding a key file and a record store is checked as the
// inspector reads a pair and then takes the data directory's place in one atomic step, the
// data directory that was there taking its place in turn. Every step hands back facts; the
// words are made from them in install_messages.h.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "keystore/business_key.h"
#include "model/business_record.h"
#include "records/record_load_facts.h"

namespace business {

// What an install needs to know besides the staged directory.
struct InstallSettings {
  std::string dataDirectory;  // the directory the inspector reads
  // The owner and group of the files of a first install; later installs take the data
  // directory's own.
  uid_t firstOwner = 0;
  gid_t firstGroup = 0;
  // Called once, with the directory's path, before waiting for another install to finish.
  LockWaitNotice beforeWaiting = {};
};

// The step at which an install stopped. Every step before Exchange leaves the data directory as
// it was; the steps from SetOwnership on may have set owner, modes and labels in the staged
// directory.
enum class InstallStep : std::uint8_t {
  None,              // installed
  StagedPath,        // the operand names no directory that can be moved: "/", "." or ".."
  StagedOpen,        // |error| says why (ENOENT: there is none)
  StagedType,        // |type| says what it is instead (S_IFLNK: a symbolic link)
  StagedIsData,      // the operand is the data directory itself
  StagedInsideData,  // the operand lies inside the data directory
  OtherFileSystem,   // not on the file system of the data directory's parent
  DataParent,        // the data directory's parent cannot be opened or locked; |error|
  DataParentAccess,  // the data directory's parent, |found|, is open to |access|
  DataType,          // the data directory's path holds a file of |type|, not a directory
  StagedOwner,       // the staged directory, |found|, belongs to an untrusted user
  StagedWritable,    // the staged directory, |found|, has a group or other write bit
  StagedParent,      // the staged directory's parent, |found|, is open to |access|
  Listing,           // the staged directory cannot be read; |error|
  StrayEntry,        // |entry| is neither of the pair's files
  FileMissing,       // |entry| is not there
  FileLink,          // |entry| is a symbolic link
  FileOwner,         // |entry|, |found|, belongs to an untrusted user
  FileWritable,      // |entry|, |found|, has a group or other write bit
  FileLinks,         // |entry|, |found|, has another name besides its own
  KeyRefused,        // |keyFacts|
  StoreRefused,      // |recordFacts|, |records|, |keyId|
  SetOwnership,      // |entry| (empty: the directory) could not be given owner and mode; |error|
  Label,             // the labels could not be set; |error|
  Sync,              // |entry| (empty: the directory) could not be synced; |error|
  Replaced,          // |entry| (empty: the staged directory) is no longer the one checked
  Exchange,          // the exchange or the rename failed; |error|
  SyncParent,        // installed, but the parent's new entries may not be durable; |error|
};

// Who besides the users an install trusts could write a directory: its owner, its group or
// every user. Sticky: every user could, and the sticky bit, which keeps them from renaming
// entries that are not theirs, is taken as enough only for a staged directory of the
// installer's own.
enum class WriteAccess : std::uint8_t { Trusted, Owner, Group, Others, Sticky };

// The status of a file or directory refused for who could change it, as fstat gave it.
struct FoundFile {
  uid_t owner = 0;
  gid_t group = 0;
  std::uint32_t mode = 0;  // permission bits, with the set-ID and sticky bits
  std::uint64_t links = 0;
};

struct InstallFacts {
  InstallStep step = InstallStep::None;
  int error = 0;
  std::uint32_t type = 0;  // S_IFMT bits
  std::string entry;       // a file of the staged directory, by its name there
  BusinessKeyFacts keyFacts;
  RecordLoadFacts recordFacts;
  std::vector<BusinessRecord> records;  // the records loaded before a store was refused
  std::string keyId;                    // the business key ID of the staged key file
  std::size_t activeRecords = 0;
  bool firstInstall = false;  // there was no data directory
  // The owner and group the pair is given: the data directory's, or those of a first install.
  uid_t owner = 0;
  gid_t group = 0;
  uid_t installer = 0;  // the installer's own user (geteuid)
  FoundFile found;      // what was refused for who could change it
  WriteAccess access = WriteAccess::Trusted;
};

// installPair makes the pair in |stagedDirectory| the data directory of |settings|: it takes a
// lock that another install waits for, checks that no user it does not trust could change the
// staged directory, its files or the entries it exchanges (staged_directory.h says who it
// trusts), that the directory holds the key file and the record file and nothing else, and
// that they inspect as the inspector reads them, sets the
// directory's mode to 0700 and the files' to 0600 with the data directory's owner and group,
// labels them (on Android), syncs them, exchanges the staged directory with the data directory
// in one step (renames it there when there is none), and syncs the parent. True when the pair is
// installed; the data directory's former contents are then in |stagedDirectory|. A refusal
// changes nothing. A kill at any moment leaves the data directory holding the old pair or the
// new one, whole.
bool installPair(const std::string& stagedDirectory, const InstallSettings& settings,
                 InstallFacts* facts);

// PathParts is a path split into the directory that holds its last component and that
// component: "/data/.business/" gives "/data" and ".business". |name| is empty when the path
// ends in no component that can be renamed: "/", ".", "..", or nothing at all.
struct PathParts {
  std::string parent;
  std::string name;
};
PathParts splitPath(const std::string& path);

}  // namespace business
