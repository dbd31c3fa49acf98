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

// readStagedPair reads the key file and the store of the staged directory open as |directory|
// into |bytes|, each through one descriptor, refusing a symbolic link and anything but a regular
// file: StagedFile, with the file's facts, when one cannot be read.
InstallFacts readStagedPair(int directory, PairBytes& bytes);

// pairNameOf is the name of the pair that holds |bytes|: "pair-" and 16 hex digits of a
// SHA-256 over both files.
std::string pairNameOf(const PairBytes& bytes);

// writeCopy writes |bytes| into a new directory of the install directory (0700, its files
// 0600), named |copyName|, checks it as the inspector reads a pair, filling |pair|, and syncs
// the files and the directory. On failure the copy is removed again.
InstallFacts writeCopy(const InstallDirectory& install, const PairBytes& bytes,
                       std::string& copyName, PairFacts& pair);

// comparePair tells in |same| whether the pair |name| holds exactly |bytes|: a pair that is not
// there, or lacks a file, holds other bytes. PairRead when one of its files cannot be read: what
// it holds is then not known.
InstallFacts comparePair(int installDirectory, const std::string& name, const PairBytes& bytes,
                         bool& same);

// checkPairAt loads the key file and the store of the pair open as |directory| as the inspector
// does, setting the business key ID and the number of active records in |pair|. KeyRefused or
// StoreRefused, with what the loaders said, when the inspector would refuse them.
InstallFacts checkPairAt(int directory, PairFacts& pair);

}  // namespace business
