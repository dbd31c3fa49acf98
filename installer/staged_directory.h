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

struct StagedDirectory {
  UniqueFd parent;  // the directory that holds it, for the exchange
  UniqueFd directory;
  struct stat status {};
  std::string name;  // its name in |parent|
};

// openStagedDirectory opens the directory |parts| names, refusing a symbolic link as its last
// component and anything that is not a directory. False with the facts of the refusal.
bool openStagedDirectory(const PathParts& parts, StagedDirectory* staged, InstallFacts* facts);

// liesInside tells whether the directory open as |directory| lies somewhere below the directory
// whose status is |ancestor|, looking up its parents to the root. False when a parent cannot be
// opened: the exchange then refuses what this cannot tell.
bool liesInside(int directory, const struct stat& ancestor);

// checkStagedEntries tells whether the directory open as |directory| holds the key file and
// the record file, neither of them a symbolic link, and nothing else.
bool checkStagedEntries(int directory, InstallFacts* facts);

// checkStagedPair loads the key file and the record file through |directory| as the inspector
// does. True when the inspector would accept the pair; |facts| then holds the business key ID
// and the number of active records, and otherwise what the loaders said.
bool checkStagedPair(int directory, InstallFacts* facts);

}  // namespace business
