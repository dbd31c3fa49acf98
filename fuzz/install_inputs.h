#pragma once

// What the installer's fuzz target builds from an input: a scratch root holding an install
// directory as the installer leaves it (perhaps with a live pair, a kept pair, what a killed run
// left and a damaged lock file), the data directory's link to its `current`, and a staged
// directory whose entries the input describes. File contents come from a few valid pairs,
// sealed the same way on every run, that an entry may take whole, damaged, cut or grown.
//
// The input:
//   byte 0  the install directory: bits 0-1 its pairs (none; none but the lock file; a live
//           pair; a live and a kept pair), bits 2-3 which pair is live (the kept one is the
//           next), bit 4 leftovers of a killed run, bit 5 a directory of someone else's in it,
//           bits 6-7 the lock file's shape (as made; readable by others; a directory; a FIFO)
//   byte 1  bits 0-3 the operand (StagedPlace), bit 4 the install is called off at the switch,
//           bit 5 the install directory belongs to another user (when the fuzzer runs as root),
//           bits 6-7 a damage (Damage)
//   byte 2  a fault: bits 0-2 the call (none, read, write, fsync, open, fstat, unlinkat), bits
//           3-7 which of its calls fails
//   byte 3  bits 0-2 the number of entries
//   then    8 bytes per entry (StagedEntry), then the bytes that raw contents take

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "keystore/business_key.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_util.h"

namespace business::fuzzing {

inline constexpr std::size_t kInstallPairCount = 4;
inline constexpr std::size_t kInstallHeaderSize = 4;
inline constexpr std::size_t kStagedEntrySize = 8;

// One of the valid pairs the inputs draw from: its key, and its two files' bytes.
struct SealedPair {
  BusinessKey key;
  Bytes keyFile;
  Bytes records;
};
const SealedPair& sealedPair(std::size_t index);

enum class PairsBefore : std::uint8_t { None, LockOnly, Live, LiveAndKept };
enum class LockShape : std::uint8_t { AsMade, OthersMayRead, Directory, Fifo };

// Where the operand points.
enum class StagedPlace : std::uint8_t {
  Staged,        // a directory of the scratch root
  Staging,       // the install directory's staging directory
  LinkToStaged,  // a symbolic link to Staged
  StagedDot,     // Staged/.
  Data,          // the data directory
  DataParent,    // the directory that holds the data directory (the scratch root)
  Install,       // the install directory
  Current,       // the install directory's `current`
  LivePair,      // the live pair's directory (pair-... of pair X, there or not)
  KeptPair,      // the kept pair's directory (pair-... of pair X + 1, there or not)
  Missing,       // nothing
  RegularFile,   // a regular file
  Fifo,          // a FIFO
  Foreign,       // a directory of someone else's inside the install directory
};

// What is wrong with the install directory besides its lock file.
enum class Damage : std::uint8_t {
  None,
  CurrentNamesNoPair,  // `current` names something else than a pair of the installer's
  PreviousIsAFile,     // `previous` is a regular file
  InstallIsALink,      // the install directory is a link to the directory that holds it all
};

enum class EntryKind : std::uint8_t { Regular, Directory, Link, Fifo };

// A staged entry: bytes 0 (bits 0-1 the name, 2-3 the kind, bit 4 no read bit for its owner),
// 1 (the other mode bits), 2 (the source: bits 0-1 a pair, bit 2 its store rather than its key
// file, bit 3 raw bytes of the input; for a link, bits 0-2 its target), 3 (the change: 0 none,
// 1 a byte changed, 2 cut, 3 grown, 4 sized sparsely near the largest file a pair may hold),
// 4-5 (an offset or a length), 6 (a byte value).
struct StagedEntry {
  std::string name;
  EntryKind kind = EntryKind::Regular;
  unsigned mode = 0600;
  std::optional<Bytes> contents;  // a regular file's, unless it is sized sparsely
  off_t sparseSize = 0;
  std::string linkTarget;
};

struct InstallInput {
  PairsBefore pairs = PairsBefore::None;
  std::size_t live = 0;  // the index of the live pair; the kept one is the next
  bool leftovers = false;
  bool foreign = false;
  LockShape lock = LockShape::AsMade;
  StagedPlace place = StagedPlace::Staged;
  bool callOff = false;
  bool otherOwner = false;
  Damage damage = Damage::None;
  std::optional<testing::Fault> fault;
  std::vector<StagedEntry> entries;
};

// parseInstallInput reads an input as above; nullopt when it is shorter than its header.
std::optional<InstallInput> parseInstallInput(ByteView data);

// The scratch root of one input and the paths in it; removed with everything under it.
struct InstallScratch {
  testing::TempDir root;
  std::string install = root.file("install");
  std::string data = root.file("data");
  std::string staged = root.file("staged");
  std::string outside = root.file("outside");  // a valid pair that links may point into
  std::string operand;                         // what the installer is given

  // The names the leftovers of a killed run have in the install directory.
  static const std::vector<std::string>& leftoverNames();
};

// buildInstallTree makes what |input| describes under |scratch|, the operand included.
void buildInstallTree(const InstallInput& input, InstallScratch* scratch);

// pairDirectoryName is the name the installer gives the pair of sealedPair(|index|).
std::string pairDirectoryName(std::size_t index);

}  // namespace business::fuzzing
