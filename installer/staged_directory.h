#pragma once

// The staged directory as an install examines it: opened once, and everything in it read
// through that one descriptor, as the inspector reads the data directory.

#include <sys/stat.h>

#include <array>
#include <string>

#include "common/unique_fd.h"
#include "installer/install.h"
#include "keystore/business_key.h"
#include "records/record_file.h"

namespace business {

// The two files of a pair, by their names in its directory.
inline constexpr std::array<const char*, 2> kPairFileNames = {kBusinessKeyFileName,
                                                              kRecordFileName};

// stopInstall records in |facts| the step at which an install stops, the errno of the call that
// failed there (0 for none) and the file of the staged directory it is about; false, always.
bool stopInstall(InstallFacts* facts, InstallStep step, int error = 0, std::string entry = {});

// The users an install trusts with the pair: its own (geteuid), and the owner and group of the
// data directory (those of a first install when there is none), who can change the pair it
// holds already. Root, who can change anything, is trusted as the owner of a directory that
// holds a staged or the data directory.
struct TrustedUsers {
  uid_t installer = 0;
  uid_t dataOwner = 0;
  gid_t dataGroup = 0;
};

struct StagedDirectory {
  UniqueFd parent;  // the directory that holds it, for the exchange
  struct stat parentStatus {};
  UniqueFd directory;
  struct stat status {};
  std::string name;  // its name in |parent|
  // The pair's files, in the order of kPairFileNames, as checkStagedEntries found them.
  std::array<struct stat, kPairFileNames.size()> files{};
};

// openStagedDirectory opens the directory |parts| names, refusing a symbolic link as its last
// component and anything that is not a directory. False with the facts of the refusal.
bool openStagedDirectory(const PathParts& parts, StagedDirectory* staged, InstallFacts* facts);

// liesInside tells whether the directory open as |directory| lies somewhere below the directory
// whose status is |ancestor|, looking up its parents to the root. False when a parent cannot be
// opened: the exchange then refuses what this cannot tell.
bool liesInside(int directory, const struct stat& ancestor);

inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// checkDataParent refuses the directory whose status is |parent|, which holds the data
// directory, when a user the install does not trust could write it, and so replace the data
// directory during an install: its owner, unless root or trusted; its group, when it has the
// write bit and is not the data directory's; every user, when they have the write bit.
bool checkDataParent(const struct stat& parent, const TrustedUsers& trusted, InstallFacts* facts);

// checkStagedAccess refuses a staged directory that a user the install does not trust could
// change, or replace by another, between its check and the exchange: one owned by neither the
// installer nor the data directory's owner, one with a group or other write bit, one in a
// parent that such a user could write. A parent that is the data directory's own passed
// dataParentAccess already: whoever can write it can replace the data directory itself. Any
// other parent may be written by root and the installer alone, or by others too when its
// sticky bit keeps them from the staged directory, which must then be the installer's.
bool checkStagedAccess(const StagedDirectory& staged, const struct stat& dataParent,
                       const TrustedUsers& trusted, InstallFacts* facts);

// checkStagedFile refuses the pair's file |name|, whose status is |status|, when a user the
// install does not trust could change it: its owner is neither the installer nor the data
// directory's, it has a group or other write bit, or, a regular file, another name besides
// its own (a hard link), through which it could be changed or read once installed.
bool checkStagedFile(const struct stat& status, const char* name, const TrustedUsers& trusted,
                     InstallFacts* facts);

// checkStagedEntries tells whether |staged| holds the key file and the record file and nothing
// else, neither of them a symbolic link and both passing checkStagedFile; |staged|->files then
// holds their status.
bool checkStagedEntries(StagedDirectory* staged, const TrustedUsers& trusted, InstallFacts* facts);

// checkStagedPair loads the key file and the record file through |directory| as the inspector
// does. True when the inspector would accept the pair; |facts| then holds the business key ID
// and the number of active records, and otherwise what the loaders said.
bool checkStagedPair(int directory, InstallFacts* facts);

}  // namespace business
