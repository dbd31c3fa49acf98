#include "fuzz/install_seeds.h"

#include <sys/stat.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/bytes.h"
#include "tests/support/test_util.h"

namespace business::fuzzing {
namespace {

// The fields of install_inputs.h, by name.
enum Name : std::uint8_t { Key, Records, Notes, RecordsNew };
enum Kind : std::uint8_t { Regular, Directory, Link, Fifo };
enum Change : std::uint8_t { None, ChangeByte, Cut, Grow, Sparse };
enum Before : std::uint8_t { NoPair, LockOnly, Live, LiveAndKept };
enum Place : std::uint8_t {
  Staged,
  Staging,
  LinkToStaged,
  StagedDot,
  Data,
  DataParent,
  Install,
  Current,
  LivePair,
  KeptPair,
  Missing,
  RegularFile,
  FifoPlace,
  Foreign
};
constexpr unsigned kLeftovers = 0x10;
constexpr unsigned kForeign = 0x20;
constexpr unsigned kCallOff = 0x10;
constexpr unsigned kOtherOwner = 0x20;

struct Entry {
  Name name;
  Kind kind = Regular;
  std::uint8_t source = 0;  // a pair, +4 for its store, +8 for raw bytes; a link's target
  Change change = None;
  std::uint16_t offset = 0;
  std::uint8_t value = 0;
};

Entry keyOf(std::uint8_t pair) { return {Key, Regular, pair}; }
Entry storeOf(std::uint8_t pair) { return {Records, Regular, static_cast<std::uint8_t>(pair + 4)}; }

// The header's three bytes as numbers, so that their bits combine with |.
Bytes input(unsigned before, unsigned place, unsigned fault, std::initializer_list<Entry> entries,
            ByteView raw = {}) {
  Bytes bytes = {static_cast<std::uint8_t>(before), static_cast<std::uint8_t>(place),
                 static_cast<std::uint8_t>(fault), static_cast<std::uint8_t>(entries.size())};
  for (const Entry& entry : entries) {
    bytes.push_back(static_cast<std::uint8_t>(entry.name | entry.kind << 2));
    bytes.push_back(0200);  // with the owner's read bit, 0600
    bytes.push_back(entry.source);
    bytes.push_back(entry.change);
    bytes.push_back(static_cast<std::uint8_t>(entry.offset >> 8));
    bytes.push_back(static_cast<std::uint8_t>(entry.offset));
    bytes.push_back(entry.value);
    bytes.push_back(0);
  }
  bytes.insert(bytes.end(), raw.begin(), raw.end());
  return bytes;
}

unsigned live(Before before, unsigned pair) { return before | pair << 2; }

unsigned fault(unsigned call, unsigned occurrence) { return call | (occurrence - 1) << 3; }

}  // namespace

void writeInstallSeeds(const std::string& directory) {
  const Entry pair1[] = {keyOf(1), storeOf(1)};
  std::vector<Bytes> seeds = {
      // Installs: a first one, over a live pair, over a live and a kept one, the kept pair
      // again, the live pair again, with leftovers to clear, from each way of naming the
      // staged directory, with other files beside the pair.
      input(NoPair, Staged, 0, {keyOf(0), storeOf(0)}),
      input(LockOnly, Staged, 0, {keyOf(1), storeOf(1)}),
      input(live(Live, 0), Staged, 0, {keyOf(1), storeOf(1)}),
      input(live(LiveAndKept, 0), Staged, 0, {keyOf(2), storeOf(2)}),
      input(live(LiveAndKept, 0), Staged, 0, {keyOf(1), storeOf(1)}),
      input(live(Live, 0), Staged, 0, {keyOf(0), storeOf(0)}),
      input(live(LiveAndKept, 1) | kLeftovers | kForeign, Staged, 0, {keyOf(3), storeOf(3)}),
      input(live(Live, 2), Staging, 0, {keyOf(0), storeOf(0)}),
      input(live(Live, 3), LinkToStaged, 0, {keyOf(0), storeOf(0)}),
      input(NoPair, StagedDot, 0, {keyOf(2), storeOf(2)}),
      input(NoPair, Staged, 0,
            {{Notes, Directory}, keyOf(1), {RecordsNew, Link}, storeOf(1), {Notes, Fifo}}),
      // Refused for the operand, whatever it holds.
      input(live(LiveAndKept, 0), Data, 0, {keyOf(1), storeOf(1)}),
      input(NoPair, Data, 0, {keyOf(1), storeOf(1)}),
      input(live(LiveAndKept, 0), DataParent, 0, {}),
      input(live(LiveAndKept, 0), Install, 0, {}),
      input(live(LiveAndKept, 0), Current, 0, {}),
      input(live(LiveAndKept, 0), LivePair, 0, {}),
      input(live(LiveAndKept, 0), KeptPair, 0, {}),
      input(live(Live, 0), Missing, 0, {}),
      input(live(Live, 0), RegularFile, 0, {}),
      input(live(Live, 0), FifoPlace, 0, {}),
      input(live(Live, 0) | kForeign, Foreign, 0, {keyOf(1), storeOf(1)}),
      // Refused for the install directory: another user's, a lock file of each wrong shape.
      input(live(Live, 0), kOtherOwner, 0, {keyOf(1), storeOf(1)}),
      input(live(Live, 0) | 0x40, Staged, 0, {keyOf(1), storeOf(1)}),
      input(live(Live, 0) | 0x80, Staged, 0, {keyOf(1), storeOf(1)}),
      input(NoPair | 0xc0, Staged, 0, {keyOf(1), storeOf(1)}),
      // Refused for the staged files: missing, of each other kind, too large, damaged, cut,
      // grown, a store under another key, a key file that is a store, raw bytes.
      input(live(Live, 0) | kLeftovers, Staged, 0, {storeOf(1)}),
      input(live(Live, 0), Staged, 0, {keyOf(1)}),
      input(live(Live, 0), Staged, 0, {keyOf(1), {Records, Directory}}),
      input(live(Live, 0), Staged, 0, {{Key, Link, 2}, storeOf(0)}),
      input(live(Live, 0), Staged, 0, {keyOf(0), {Records, Link, 3}}),
      input(live(Live, 0), Staged, 0, {keyOf(0), {Records, Fifo}}),
      input(live(Live, 0), Staged, 0, {{Key, Regular, 1, Sparse, 200}, storeOf(1)}),
      input(live(Live, 0), Staged, 0, {{Key, Regular, 1, ChangeByte, 30, 0x80}, storeOf(1)}),
      input(live(Live, 0), Staged, 0, {keyOf(1), {Records, Regular, 5, ChangeByte, 300, 1}}),
      input(live(Live, 0), Staged, 0, {keyOf(1), {Records, Regular, 5, Cut, 65535}}),
      input(live(Live, 0), Staged, 0, {keyOf(1), {Records, Regular, 5, Grow, 0, 0}}),
      input(live(Live, 0), Staged, 0, {keyOf(1), {Records, Regular, 5, Sparse, 0}}),
      input(live(Live, 0), Staged, 0, {keyOf(1), storeOf(0)}),
      input(live(Live, 0), Staged, 0, {{Key, Regular, 4}, storeOf(0)}),
      input(live(Live, 0), Staged, 0, {{Key, Regular, 8, None, 26}, storeOf(0)},
            asBytes("not a business key file..")),
      // Called off at the switch.
      input(live(LiveAndKept, 0), kCallOff, 0, {keyOf(2), storeOf(2)}),
      input(NoPair, kCallOff, 0, {keyOf(2), storeOf(2)}),
  };
  // A fault at each kind of call the installer makes, early and late in an install over a live
  // and a kept pair.
  for (unsigned call = 1; call <= 6; ++call) {
    for (const unsigned occurrence : {1u, 3u, 6u, 12u}) {
      seeds.push_back(input(live(LiveAndKept, 0) | kLeftovers, Staged, fault(call, occurrence),
                            {pair1[0], pair1[1]}));
    }
  }
  // The sync of `previous` fails, over a live pair and over a live and a kept one: the failed
  // install must leave `previous` as it was, the kept pair with it.
  seeds.push_back(input(live(Live, 0), LinkToStaged, fault(3, 5), {keyOf(1), storeOf(1)}));
  seeds.push_back(input(live(LiveAndKept, 0), Staged, fault(3, 5), {keyOf(2), storeOf(2)}));
  // The live pair staged again while its own key file cannot be read to compare it: the install
  // must stop rather than make `previous` name the live pair; the kept pair staged again while
  // its key file cannot be read: the install names the read's error.
  seeds.push_back(input(live(LiveAndKept, 0), Staged, fault(1, 3), {keyOf(0), storeOf(0)}));
  seeds.push_back(input(live(LiveAndKept, 0), Staged, fault(1, 5), {keyOf(1), storeOf(1)}));
  // An install directory with a `current` that names no pair, a `previous` that is a file, or
  // that is itself a link.
  for (const unsigned damage : {0x40u, 0x80u, 0xc0u}) {
    seeds.push_back(input(live(LiveAndKept, 0), Staged | damage, 0, {keyOf(1), storeOf(1)}));
    seeds.push_back(input(live(LiveAndKept, 0), LivePair | damage, 0, {}));
  }
  seeds.push_back(input(live(Live, 0), Data | 0x40u, 0, {}));
  ::mkdir(directory.c_str(), 0755);
  int number = 0;
  for (const Bytes& seed : seeds) {
    testing::writeFile(directory + "/seed-" + std::to_string(number++), seed, 0644);
  }
}

}  // namespace business::fuzzing
