/*
 * Counts verdicts and spools two kinds of binary entries to temporary files: one for each report
 * in a name part chosen by the hash of its device, and one with the text line under its rank when
 * the report is listed. finish reads the name parts back one at a time, sorts each by device, and
 * turns a device with several runs into a single failure while noting its run numbers. writeListed
 * then copies the rank files and leaves those runs out. The calls therefore go open, add for each
 * report, finish, writeListed.
 */
#include "tools/provision/fleet/fleet_tally.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>

namespace business {
namespace {

// The bytes go out in the machine's own order, which is enough as numberAt in the same process
// reads them back.
void appendNumber(std::string& out, std::uint64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof bytes);
}

// Reads a spool file whole into |bytes|; false with errno.
bool readSpool(SpoolFile& file, std::string* bytes) {
  // rewind also flushes what append still holds in memory, so the read below sees every entry.
  // Bytes are added to what |bytes| already has; finish clears it between parts.
  if (!file.rewind()) return false;
  char chunk[1 << 14];
  for (;;) {
    const ssize_t got = ::read(file.fd(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(chunk, static_cast<std::size_t>(got));
  }
}

// One run as a name part keeps it: the name, the run, its lines, whole and its verdict.
struct NameEntry {
  std::string_view device;
  std::uint64_t run = 0;
  std::uint64_t firstLine = 0;
  std::uint64_t lastLine = 0;
  bool whole = false;
  VerdictKind kind = VerdictKind::Current;
};

// Copies instead of casting, as entries vary in length and a number may start at any alignment.
// The caller makes sure that eight bytes are left at |at|.
std::uint64_t numberAt(std::string_view bytes, std::size_t at) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The device names are views into |bytes|, which must stay unchanged while the entries are in use.
// Entries are taken to be complete, as add writes them: a name of 6 bytes makes 8 + 6 + 26 = 40.
std::vector<NameEntry> entriesOf(std::string_view bytes) {
  std::vector<NameEntry> entries;
  std::size_t at = 0;
  while (at < bytes.size()) {
    NameEntry entry;
    const auto length = static_cast<std::size_t>(numberAt(bytes, at));
    at += 8;
    entry.device = bytes.substr(at, length);
    at += length;
    entry.run = numberAt(bytes, at);
    entry.firstLine = numberAt(bytes, at + 8);
    entry.lastLine = numberAt(bytes, at + 16);
    entry.whole = bytes[at + 24] != 0;
    entry.kind = static_cast<VerdictKind>(bytes[at + 25]);
    at += 26;
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace

bool FleetTally::open(std::size_t ranks) {
  // add indexes ranks_ without a check, so |ranks| must be above every rank it will be given.
  ranks_.resize(ranks);
  for (SpoolFile& rank : ranks_) {
    if (!rank.open()) return false;
  }
  for (SpoolFile& part : names_) {
    if (!part.open()) return false;
  }
  return true;
}

std::size_t FleetTally::devices() const {
  return std::accumulate(counts_.begin(), counts_.end(), std::size_t{0});
}

bool FleetTally::add(const DeviceReport& report, bool listed, std::size_t rank,
                     std::string_view line) {
  // Counted under its own verdict for now; finish takes it back if the device turns out to have
  // another run.
  ++counts_[static_cast<std::size_t>(report.verdict.kind)];
  entry_.clear();
  appendNumber(entry_, report.device.size());
  entry_.append(report.device);
  appendNumber(entry_, report.run);
  appendNumber(entry_, report.firstLine);
  appendNumber(entry_, report.lastLine);
  entry_.push_back(report.whole ? '\1' : '\0');
  entry_.push_back(static_cast<char>(report.verdict.kind));
  // Equal names land in the same part, so a device's runs meet there and finish need not compare
  // parts with each other.
  const std::size_t part = std::hash<std::string_view>{}(report.device) % kNameParts;
  if (!names_[part].append(entry_)) return false;
  // The name entry above is written for unlisted reports too, because a repeat is found whatever
  // the verdicts were.
  if (!listed) return true;
  entry_.clear();
  appendNumber(entry_, report.run);
  appendNumber(entry_, line.size());
  entry_.append(line);
  return ranks_[rank].append(entry_);
}

// Call it once, after the last add: it changes counts_ in place, and a second call would take the
// same runs off again.
bool FleetTally::finish(const std::function<bool(const RepeatedDevice&)>& onRepeated) {
  std::string bytes;
  for (SpoolFile& part : names_) {
    bytes.clear();
    if (!readSpool(part, &bytes)) return false;
    std::vector<NameEntry> entries = entriesOf(bytes);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const NameEntry& a, const NameEntry& b) { return a.device < b.device; });
    for (std::size_t i = 0; i < entries.size();) {
      std::size_t end = i + 1;
      while (end < entries.size() && entries[end].device == entries[i].device) ++end;
      if (end - i > 1) {
        RepeatedDevice device;
        device.device.assign(entries[i].device);
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(i),
                  entries.begin() + static_cast<std::ptrdiff_t>(end),
                  [](const NameEntry& a, const NameEntry& b) { return a.run < b.run; });
        std::size_t whole = 0;
        for (std::size_t j = i; j < end; ++j) {
          device.runs.emplace_back(static_cast<std::size_t>(entries[j].firstLine),
                                   static_cast<std::size_t>(entries[j].lastLine));
          if (entries[j].whole) ++whole;
          dropped_.push_back(entries[j].run);
          // Each run leaves its own verdict's count, and the device returns below as one failure.
          // With one Current and one Failed run, Current drops by 1, Failed stays as it was, and
          // devices() falls from 2 to 1.
          --counts_[static_cast<std::size_t>(entries[j].kind)];
        }
        device.namedTwice = whole > 1;
        ++counts_[static_cast<std::size_t>(VerdictKind::Failed)];
        if (!onRepeated(device)) return false;
      }
      i = end;
    }
  }
  // The parts yield runs in no useful order, and the binary search in writeListed needs them
  // ascending.
  std::sort(dropped_.begin(), dropped_.end());
  return true;
}

bool FleetTally::writeListed(SpoolFile& out, std::size_t afterRank, SpoolFile& after) {
  std::string bytes;
  for (std::size_t rank = 0; rank < ranks_.size(); ++rank) {
    if (!ranks_[rank].rewind()) return false;
    // Entry by entry: a run and a length, then the line.
    std::string pending;
    char chunk[1 << 14];
    for (;;) {
      const ssize_t got = ::read(ranks_[rank].fd(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      pending.append(chunk, static_cast<std::size_t>(got));
      std::size_t at = 0;
      // An entry may be split between two reads, so its beginning waits in |pending|. With 20
      // bytes there and a length of 10, only 4 bytes of the line have come, and the next chunk
      // must bring the rest.
      while (pending.size() - at >= 16) {
        const std::uint64_t run = numberAt(pending, at);
        const auto length = static_cast<std::size_t>(numberAt(pending, at + 8));
        if (pending.size() - at - 16 < length) break;
        if (!std::binary_search(dropped_.begin(), dropped_.end(), run) &&
            !out.append(std::string_view(pending).substr(at + 16, length))) {
          return false;
        }
        at += 16 + length;
      }
      // Erased once a chunk, not once an entry, so the tail is moved only once for each read.
      pending.erase(0, at);
    }
    if (rank == afterRank && !out.appendFile(after)) return false;
  }
  return true;
}

}  // namespace business
