#pragma once

// The fleet's tally: how many devices got each verdict, the lines of those to list kept in
// spool files by rank (the most serious first), and the devices whose lines came in more than
// one run of the stream, found by name once every report is in. Its memory does not grow with
// the fleet: names go to spool files in parts by their hash, and one part at a time is sorted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/provision/fleet/report_reader.h"
#include "tools/provision/fleet/spool_file.h"

namespace business {

// A device whose lines came in several runs of the stream: each of them.
struct RepeatedDevice {
  std::string device;
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // first and last line, in order
  bool namedTwice = false;  // two of the runs are whole reports; otherwise interleaved
};

using VerdictCounts = std::array<std::size_t, 4>;  // by VerdictKind

class FleetTally {
 public:
  // open makes the spool files for |ranks| ranks; false with errno.
  bool open(std::size_t ranks);
  // add counts |report| and, when |listed|, keeps |line| at |rank|; false with errno.
  bool add(const DeviceReport& report, bool listed, std::size_t rank, std::string_view line);
  // finish finds the repeated devices and hands each to |onRepeated|: their runs no longer
  // count, and each counts as failed once; false with errno, or when |onRepeated| is.
  bool finish(const std::function<bool(const RepeatedDevice&)>& onRepeated);
  // writeListed writes the kept lines, rank by rank, without those of repeated devices, and
  // what |after| holds once rank |afterRank| is written; false with errno.
  bool writeListed(SpoolFile& out, std::size_t afterRank, SpoolFile& after);

  const VerdictCounts& counts() const { return counts_; }
  std::size_t devices() const;

 private:
  static constexpr std::size_t kNameParts = 64;

  std::vector<SpoolFile> ranks_;
  std::array<SpoolFile, kNameParts> names_;
  std::vector<std::uint64_t> dropped_;  // the runs of repeated devices, in order
  VerdictCounts counts_{};
  std::string entry_;
};

}  // namespace business
