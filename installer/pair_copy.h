#pragma once

// The installer's own copy of a staged pair: the staged files read once, their bytes written
// into a new directory that only the installer's user can change, and that copy checked through
// its own descriptor as the inspector reads a pair. Whatever is done to the staged files
// meanwhile, the bytes installed are the bytes checked.

#include <array>
#include <string>

#include "common/bytes.h"
#include "installer/install.h"
#include "installer/install_directory.h"
#include "records/record_file.h"

namespace business {

// The two files of a pair, by their names in its directory.
inline constexpr std::array<const char*, 2> kPairFileNames = {kBusinessKeyFileName,
                                                              kRecordFileName};

struct PairBytes {
  std::array<Bytes, kPairFileNames.size()> files;  // in the order of kPairFileNames
};

// readStagedPair reads the key file and the store of the staged directory open as |directory|,
// each through one descriptor, refusing a symbolic link and anything but a regular file.
bool readStagedPair(int directory, PairBytes* bytes, InstallFacts* facts);

// pairNameOf is the name of the pair that holds |bytes|: "pair-" and 16 hex digits of a
// SHA-256 over both files.
std::string pairNameOf(const PairBytes& bytes);

// writeCopy writes |bytes| into a new directory of the install directory (0700, its files
// 0600), checks it as the inspector reads a pair, filling |pair|, syncs the files and the
// directory, and names it |copyName|. On failure the copy is removed again.
bool writeCopy(const InstallDirectory& install, const PairBytes& bytes, std::string* copyName,
               PairFacts* pair, InstallFacts* facts);

// comparePair tells in |same| whether the pair |name| holds exactly |bytes|: a pair that is not
// there, or lacks a file, holds other bytes. False, with the facts (PairRead), when one of its
// files cannot be read: what it holds is then not known.
bool comparePair(int installDirectory, const std::string& name, const PairBytes& bytes, bool* same,
                 InstallFacts* facts);

// checkPairAt loads the key file and the store of the pair open as |directory| as the inspector
// does. True when the inspector would accept them, with the business key ID and the number of
// active records in |pair|; otherwise |facts| holds what the loaders said.
bool checkPairAt(int directory, PairFacts* pair, InstallFacts* facts);

}  // namespace business
