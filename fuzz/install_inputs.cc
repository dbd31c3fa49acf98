/*
 * Turns fuzzer bytes into a description of an install directory, a staged directory and perhaps a
 * fault, and then builds what it describes in a scratch tree. parseInstallInput only decodes and
 * makes nothing on disk. buildInstallTree makes the install directory and its pairs, then the
 * staged entries, picks the operand path, and applies the damage after that, since damage replaces
 * or renames what the earlier steps made. Both take their files from one table of sealed pairs, so
 * a staged file can equal a live one byte for byte. The fault is only carried along for the
 * harness to arm.
 */
#include "fuzz/install_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "container/deployment_record.h"
#include "fuzz/store_inputs.h"
#include "installer/pair_copy.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tests/support/record_fixtures.h"

namespace business::fuzzing {
namespace {

// A setup step that fails aborts the run: the harness works out what to expect from the
// description, which would not fit a tree made only in part.
void check(bool done) {
  if (!done) std::abort();
}

// A key file sealed under a fixed nonce, so that every run holds the same bytes and a finding
// reproduces.
Bytes keyFileOf(const BusinessKey& key, std::uint8_t nonceByte) {
  const Bytes nonce(12, nonceByte);
  testing::FaultPlan plan;
  plan.scriptRandomBytes(nonce);
  Bytes image;
  check(!sealBusinessKeyImage(key, image).failed());
  return image;
}

SealedPair makePair(const BusinessKey& key, const std::vector<BusinessRecord>& records,
                    std::uint8_t nonceByte) {
  // Both files come from the one key, so an unchanged pair belongs together; files of different
  // pairs meet only through the staged entries.
  return {key, keyFileOf(key, nonceByte), testing::buildRecordImage(records, key)};
}

std::uint16_t u16(const std::uint8_t* bytes) {
  // High byte first: 0x01 0x02 gives 258.
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// Turns |bytes| into what change |change| makes of them.
void applyChange(std::uint8_t change, std::uint16_t offset, std::uint8_t value, Bytes* bytes,
                 StagedEntry* entry) {
  switch (change) {
    case 1:
      // Flipping with 0 would change nothing, so 1 stands in for it. The check for an empty file
      // also keeps the remainder from dividing by zero.
      if (!bytes->empty()) (*bytes)[offset % bytes->size()] ^= value == 0 ? 1 : value;
      break;
    case 2:
      // The divisor is size + 1 so that any length from nothing to the whole file can come up: 10
      // bytes with offset 25 are cut to 25 % 11 = 3.
      bytes->resize(offset % (bytes->size() + 1));
      break;
    case 3:
      bytes->insert(bytes->end(), offset % 256 + 1, value);
      break;
    // The size runs from 128 below the limit to 127 above it. An offset of 128 gives the limit
    // itself, which the harness still counts as readable, and 129 the first size that is too
    // large.
    case 4:
      // Around the largest file a pair may hold; sparse, so that it costs nothing to make.
      entry->sparseSize = static_cast<off_t>(kDeploymentMaxFileSize) + (offset % 256) - 128;
      break;
    default:
      break;
  }
}

// Decodes one fixed-size entry. Only a regular file that asks for raw contents takes bytes from
// |raw|, which moves forward, so the order in which entries are parsed decides who gets which
// bytes.
StagedEntry parseEntry(const std::uint8_t* entry, ByteView* raw, const std::string& root) {
  static const char* const kNames[] = {kBusinessKeyFileName, kRecordFileName, "notes",
                                       "records.bin.new"};
  StagedEntry staged;
  staged.name = kNames[entry[0] & 3u];
  staged.kind = static_cast<EntryKind>((entry[0] >> 2) & 3u);
  // entry[1] gives the eight bits below owner read, and 0x10 in entry[0] takes owner read away.
  // With that bit set, an entry[1] of 0x24 gives a file 0044, which the step below makes 0444 when
  // not run as root.
  staged.mode = ((entry[0] & 0x10u) != 0 ? 0u : 0400u) | (entry[1] & 0377u);
  // Without root's powers the harness must read back what it made, as the snapshots do.
  if (::geteuid() != 0) staged.mode |= staged.kind == EntryKind::Directory ? 0700u : 0400u;
  if (staged.kind == EntryKind::Link) {
    const std::string kTargets[] = {kRecordFileName,
                                    kBusinessKeyFileName,
                                    "../outside/.key",
                                    "../outside/records.bin",
                                    "missing",
                                    "../staged",
                                    root + "/outside/.key",
                                    root + "/outside/records.bin"};
    staged.linkTarget = kTargets[entry[2] & 7u];
    return staged;
  }
  if (staged.kind != EntryKind::Regular) return staged;
  Bytes bytes;
  const std::uint16_t offset = u16(entry + 4);
  if ((entry[2] & 8u) != 0) {
    // An entry that asks for more than is left gets what is left, perhaps nothing.
    const std::size_t length = std::min<std::size_t>(offset, raw->size());
    bytes.assign(raw->begin(), raw->begin() + static_cast<std::ptrdiff_t>(length));
    *raw = raw->subspan(length);
  } else {
    // The choice of file does not depend on the entry's name, so a store can be staged as the key
    // file. An entry[2] of 6 picks the records of pair 2.
    const SealedPair& pair = sealedPair(entry[2] & 3u);
    bytes = (entry[2] & 4u) != 0 ? pair.records : pair.keyFile;
    applyChange(entry[3] % 5, offset, entry[6], &bytes, &staged);
  }
  // A sparse entry leaves contents unset and the bytes chosen above are dropped; any other regular
  // file has contents, even if they are empty.
  if (staged.sparseSize == 0) staged.contents = std::move(bytes);
  return staged;
}

void writePair(const std::string& directory, const SealedPair& pair) {
  check(::mkdir(directory.c_str(), 0700) == 0);
  testing::writeFile(directory + "/" + kBusinessKeyFileName, pair.keyFile, 0600);
  testing::writeFile(directory + "/" + kRecordFileName, pair.records, 0600);
}

void makeEntry(const std::string& directory, const StagedEntry& entry) {
  const std::string path = directory + "/" + entry.name;
  // Two entries may share a name. The later one replaces the earlier, which is also how the
  // harness looks an entry up.
  clearEntry(path);
  switch (entry.kind) {
    case EntryKind::Regular:
      testing::writeFile(path, entry.contents.value_or(Bytes()), entry.mode);
      if (entry.sparseSize != 0) check(::truncate(path.c_str(), entry.sparseSize) == 0);
      // The umask can take bits from the mode a file is created with, so the described mode is set
      // again in full.
      check(::chmod(path.c_str(), entry.mode) == 0);
      break;
    case EntryKind::Directory:
      check(::mkdir(path.c_str(), entry.mode) == 0);
      break;
    case EntryKind::Link:
      check(::symlink(entry.linkTarget.c_str(), path.c_str()) == 0);
      break;
    case EntryKind::Fifo:
      check(::mkfifo(path.c_str(), entry.mode) == 0);
      break;
  }
}

void makeLock(const std::string& path, LockShape shape) {
  switch (shape) {
    case LockShape::Directory:
      check(::mkdir(path.c_str(), 0700) == 0);
      break;
    case LockShape::Fifo:
      check(::mkfifo(path.c_str(), 0600) == 0);
      break;
    default:
      testing::writeFile(path, Bytes(), 0600);
      // Under a strict umask a lock meant to be 0644 would come out as 0600, and the harness would
      // expect a refusal that has no cause.
      check(::chmod(path.c_str(), shape == LockShape::OthersMayRead ? 0644 : 0600) == 0);
      break;
  }
}

}  // namespace

// The table is built on first use and kept for the process. The index wraps round, so callers can
// ask for live + 1 or live + 2 without checking the range.
const SealedPair& sealedPair(std::size_t index) {
  static const std::array<SealedPair, kInstallPairCount> kPairs = [] {
    const BusinessKey& first = testing::kTestBusinessKey;
    const BusinessKey& second = otherBusinessKey();
    return std::array<SealedPair, kInstallPairCount>{
        makePair(first, {testing::sampleNativeRecord()}, 1),
        makePair(second,
                 {testing::sampleApkServiceRecord(), testing::inactiveRecord(3),
                  testing::sampleNativeRecord()},
                 2),
        // The first key again with another store, and a store of no active record.
        makePair(first, {testing::sampleApkServiceRecord(), testing::sampleNativeRecord()}, 3),
        makePair(second, {testing::inactiveRecord(1)}, 4),
    };
  }();
  return kPairs[index % kInstallPairCount];
}

std::string pairDirectoryName(std::size_t index) {
  const SealedPair& pair = sealedPair(index);
  PairBytes bytes;
  // The key file comes first and the records second, as in the harness. The name comes from the
  // installer's own pairNameOf, so the tree's live pair bears the name an install of the same
  // bytes would give it.
  bytes.files = {pair.keyFile, pair.records};
  return pairNameOf(bytes);
}

std::optional<InstallInput> parseInstallInput(ByteView data) {
  if (data.size() < kInstallHeaderSize) return std::nullopt;
  InstallInput input;
  input.pairs = static_cast<PairsBefore>(data[0] & 3u);
  input.live = (data[0] >> 2) & 3u;
  input.leftovers = (data[0] & 0x10u) != 0;
  input.foreign = (data[0] & 0x20u) != 0;
  input.lock = static_cast<LockShape>(data[0] >> 6);
  const unsigned place = data[1] & 0x0fu;
  // The four bits can hold more than there are places; what is past the last one means the plain
  // staged directory.
  input.place = place <= static_cast<unsigned>(StagedPlace::Foreign)
                    ? static_cast<StagedPlace>(place)
                    : StagedPlace::Staged;
  input.callOff = (data[1] & 0x10u) != 0;
  // Only root can give the directory away, so without root the bit is ignored here and the chown
  // in buildInstallTree is not tried.
  input.otherOwner = (data[1] & 0x20u) != 0 && ::geteuid() == 0;
  input.damage = static_cast<Damage>(data[1] >> 6);
  static constexpr struct {
    testing::Call call;
    int error;
  } kFaults[] = {{testing::Call::Read, EIO},  {testing::Call::Write, ENOSPC},
                 {testing::Call::Fsync, EIO}, {testing::Call::Open, EMFILE},
                 {testing::Call::Fstat, EIO}, {testing::Call::Unlinkat, EROFS}};
  // The low three bits pick the call, with 0 and 7 meaning no fault, and the upper five say which
  // occurrence fails, from 1 to 32. For example, 0x13 picks 3, Fsync with EIO, at its third call.
  const unsigned fault = data[2] & 7u;
  if (fault >= 1 && fault <= std::size(kFaults)) {
    input.fault =
        testing::Fault{kFaults[fault - 1].call, 1 + (data[2] >> 3), -1, kFaults[fault - 1].error};
  }
  const std::size_t count = data[3] & 7u;
  ByteView rest = data.subspan(kInstallHeaderSize);
  // A short input describes only the entries that fit whole; the bytes after them are the raw
  // contents.
  const std::size_t described = std::min(count, rest.size() / kStagedEntrySize);
  ByteView raw = rest.subspan(described * kStagedEntrySize);
  for (std::size_t i = 0; i < described; ++i) {
    // The scratch root is not known yet: absolute link targets are made relative to it later.
    input.entries.push_back(parseEntry(rest.data() + i * kStagedEntrySize, &raw, "@"));
  }
  return input;
}

// The order matters: buildInstallTree makes the first a directory, the second a link and the third
// a pair. The harness takes the same names out of its snapshot when it checks a refusal.
const std::vector<std::string>& InstallScratch::leftoverNames() {
  static const std::vector<std::string> kNames = {"new-77-0123456789abcdef", "current.new",
                                                  "pair-00000000deadbeef"};
  return kNames;
}

void buildInstallTree(const InstallInput& input, InstallScratch* scratch) {
  const std::string& install = scratch->install;
  check(::mkdir(install.c_str(), 0700) == 0);
  // The link leads nowhere until a `current` exists, so with no live pair the data directory
  // cannot be opened.
  check(::symlink("install/current", scratch->data.c_str()) == 0);
  check(::mkdir((install + "/staging").c_str(), 0700) == 0);
  writePair(scratch->outside, sealedPair(0));

  // Both names are worked out even when the pairs are not made, since the operand may name a pair
  // that is absent. With live 3, the kept pair is pair 0.
  const std::string live = pairDirectoryName(input.live);
  const std::string kept = pairDirectoryName(input.live + 1);
  // With no pairs before and an undamaged lock there is no lock file, so the install has to make
  // it.
  if (input.pairs != PairsBefore::None || input.lock != LockShape::AsMade) {
    makeLock(install + "/lock", input.lock);
  }
  if (input.pairs == PairsBefore::Live || input.pairs == PairsBefore::LiveAndKept) {
    writePair(install + "/" + live, sealedPair(input.live));
    check(::symlink(live.c_str(), (install + "/current").c_str()) == 0);
  }
  if (input.pairs == PairsBefore::LiveAndKept && kept != live) {
    writePair(install + "/" + kept, sealedPair(input.live + 1));
    check(::symlink(kept.c_str(), (install + "/previous").c_str()) == 0);
  }
  if (input.leftovers) {
    const std::vector<std::string>& names = InstallScratch::leftoverNames();
    check(::mkdir((install + "/" + names[0]).c_str(), 0700) == 0);
    testing::writeFile(install + "/" + names[0] + "/" + kBusinessKeyFileName, Bytes(3, 'k'));
    check(::symlink(live.c_str(), (install + "/" + names[1]).c_str()) == 0);
    writePair(install + "/" + names[2], sealedPair(input.live + 2));
  }
  if (input.foreign) check(::mkdir((install + "/notes").c_str(), 0755) == 0);

  const std::string stagedDirectory =
      input.place == StagedPlace::Staging ? install + "/staging" : scratch->staged;
  // The staging directory inside the install directory exists already. For any other place the
  // entries go to the usual staged directory, even when the operand leads elsewhere.
  if (input.place != StagedPlace::Staging) check(::mkdir(stagedDirectory.c_str(), 0755) == 0);
  for (StagedEntry entry : input.entries) {
    if (entry.kind == EntryKind::Link && entry.linkTarget.starts_with("@")) {
      entry.linkTarget = scratch->root.path() + entry.linkTarget.substr(1);
    }
    makeEntry(stagedDirectory, entry);
  }

  std::string& operand = scratch->operand;
  switch (input.place) {
    case StagedPlace::Staged:
      operand = scratch->staged;
      break;
    case StagedPlace::Staging:
      operand = install + "/staging";
      break;
    case StagedPlace::LinkToStaged:
      operand = scratch->root.file("link");
      check(::symlink("staged", operand.c_str()) == 0);
      break;
    case StagedPlace::StagedDot:
      operand = scratch->staged + "/.";
      break;
    case StagedPlace::Data:
      operand = scratch->data;
      break;
    case StagedPlace::DataParent:
      operand = scratch->root.path();
      break;
    case StagedPlace::Install:
      operand = install;
      break;
    case StagedPlace::Current:
      operand = install + "/current";
      break;
    case StagedPlace::LivePair:
      operand = install + "/" + live;
      break;
    case StagedPlace::KeptPair:
      operand = install + "/" + kept;
      break;
    case StagedPlace::Missing:
      operand = scratch->root.file("missing");
      break;
    case StagedPlace::RegularFile:
      operand = scratch->root.file("file");
      testing::writeFile(operand, sealedPair(0).records);
      break;
    case StagedPlace::Fifo:
      operand = scratch->root.file("fifo");
      check(::mkfifo(operand.c_str(), 0600) == 0);
      break;
    case StagedPlace::Foreign:
      operand = install + "/notes";
      // The input's foreign flag may have made this directory above, and a second mkdir would fail
      // and abort.
      if (!input.foreign) check(::mkdir(operand.c_str(), 0755) == 0);
      break;
  }
  switch (input.damage) {
    case Damage::CurrentNamesNoPair:
      clearEntry(install + "/current");
      // The directory outside holds a whole pair, so the data directory still loads although
      // `current` names nothing in the install directory.
      check(::symlink("../outside", (install + "/current").c_str()) == 0);
      break;
    case Damage::PreviousIsAFile:
      clearEntry(install + "/previous");
      testing::writeFile(install + "/previous", asBytes("pair-0123456789abcdef"));
      break;
    case Damage::InstallIsALink: {
      // Every path through it still leads where it led: the operand, and the data directory.
      const std::string real = scratch->root.file("install.real");
      check(::rename(install.c_str(), real.c_str()) == 0);
      check(::symlink("install.real", install.c_str()) == 0);
      break;
    }
    default:
      break;
  }
  // This comes last and follows a link: if the install directory was turned into one, the real
  // directory changes owner and the link does not. What is inside keeps its owner.
  if (input.otherOwner) check(::chown(install.c_str(), 65534, 65534) == 0);
}

}  // namespace business::fuzzing
