// process_timer RUNS WARMUP NAME_A -- COMMAND_A... -- NAME_B -- COMMAND_B... [-- NAME_C -- ...]
//
// Runs two or more commands in turn, RUNS times each after WARMUP unmeasured runs of each, with
// standard output to /dev/null, and prints for each the median and 10th/90th percentile wall
// time of a whole process (spawn to wait), the median and largest peak resident set and the
// median minor page faults, then the ratio of each command's median to each later one's.
// Taking turns, in an order shuffled every round, keeps the drift of a shared machine out of the
// ratios. Every run must exit with status 0.
//
// A command whose NAME ends in "/phases" is a probe build (BUSINESS_PHASE_MARKS): it gets a pipe
// as descriptor 3, on which it reports the time and the minor faults of each of its steps
// (bench/phase_report.h), and the medians of those are printed by step, one column per probe.
// Its start is counted from the spawn and its teardown up to the end of the wait. Probes take
// their turns with the other commands, but no ratio: their marks cost time of their own.
//
// A spawned child runs on the parent's memory until its exec, so its peak resident set is at
// least the parent's: the runs' figures wait in a temporary file, not in memory, until the last
// run has ended.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/phase_report.h"

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<char*> argv;
  bool probe = false;
  std::vector<double> seconds;
  std::vector<double> peakRssKb;
  std::vector<double> minorFaults;
  std::vector<double> phaseMicros[kPhaseCount];
  std::vector<double> phaseFaults[kPhaseCount];
};

std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Reads what a probe reported, all of it, or fails.
BusinessPhaseReport readPhaseReport(int fd, const std::string& name) {
  BusinessPhaseReport report{};
  auto* bytes = reinterpret_cast<char*>(&report);
  std::size_t done = 0;
  while (done < sizeof report) {
    const ssize_t got = read(fd, bytes + done, sizeof report - done);
    if (got <= 0) {
      std::fprintf(stderr, "%s: no phase report (built without BUSINESS_PHASE_MARKS?)\n",
                   name.c_str());
      std::exit(1);
    }
    done += static_cast<std::size_t>(got);
  }
  return report;
}

// One measured run of the command at |index| in the list, as it waits in the temporary file.
struct Sample {
  std::size_t command;
  std::int64_t ns;
  std::int64_t peakRssKb;
  std::int64_t minorFaults;
  BusinessPhaseReport phases;
};

void runOnce(std::size_t index, Command& command, std::FILE* samples, bool measured) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int pipeFds[2] = {-1, -1};
  if (command.probe) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) fail("pipe2");
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], BUSINESS_PHASE_FD);
  }
  pid_t pid = 0;
  const std::int64_t start = nowNs();
  if (posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ) != 0) {
    fail(command.argv[0]);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) std::exit(1);
  const std::int64_t end = nowNs();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: exit status %d\n", command.name.c_str(), WEXITSTATUS(status));
    std::exit(1);
  }
  BusinessPhaseReport report{};
  if (command.probe) {
    close(pipeFds[1]);
    report = readPhaseReport(pipeFds[0], command.name);
    close(pipeFds[0]);
    report.ns[kPhaseStart] = report.startNs - start;
    report.faults[kPhaseStart] = report.startFaults;
    report.ns[kPhaseTeardown] = end - report.doneNs;
    report.faults[kPhaseTeardown] = usage.ru_minflt - report.doneFaults;
  }
  if (!measured) return;
  const Sample sample = {index, end - start, usage.ru_maxrss, usage.ru_minflt, report};
  if (std::fwrite(&sample, sizeof sample, 1, samples) != 1) fail("samples");
}

void readSamples(std::FILE* samples, std::vector<Command>& commands) {
  std::rewind(samples);
  Sample sample{};
  while (std::fread(&sample, sizeof sample, 1, samples) == 1) {
    Command& command = commands.at(sample.command);
    command.seconds.push_back(static_cast<double>(sample.ns) * 1e-9);
    command.peakRssKb.push_back(static_cast<double>(sample.peakRssKb));
    command.minorFaults.push_back(static_cast<double>(sample.minorFaults));
    if (!command.probe) continue;
    for (int phase = 0; phase < kPhaseCount; ++phase) {
      command.phaseMicros[phase].push_back(static_cast<double>(sample.phases.ns[phase]) * 1e-3);
      command.phaseFaults[phase].push_back(static_cast<double>(sample.phases.faults[phase]));
    }
  }
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

constexpr const char* kPhaseNames[kPhaseCount] = {
    "start and loading",
    "initialisers",
    "key file",
    "store read",
    "slot loop",
    "  header and GCM",
    "  decoding and validation",
    "  rest of the loop",
    "duplicates",
    "report",
    "write",
    "teardown",
};
// The slot loop's three steps count their faults in the loop's.
constexpr bool kPhaseHasFaults[kPhaseCount] = {true,  true,  true, true, true, false,
                                               false, false, true, true, true, true};

// The probes' medians by step: microseconds, then minor faults where the step counts them.
void printPhases(const std::vector<Command>& commands) {
  std::vector<const Command*> probes;
  for (const Command& command : commands) {
    if (command.probe) probes.push_back(&command);
  }
  if (probes.empty()) return;
  std::printf("%-26s", "phase medians, us / faults");
  for (const Command* probe : probes) std::printf(" %24s", probe->name.c_str());
  std::printf("\n");
  for (int phase = 0; phase < kPhaseCount; ++phase) {
    std::printf("%-26s", kPhaseNames[phase]);
    for (const Command* probe : probes) {
      char cell[64];
      if (kPhaseHasFaults[phase]) {
        std::snprintf(cell, sizeof cell, "%.1f / %.0f", percentile(probe->phaseMicros[phase], 0.5),
                      percentile(probe->phaseFaults[phase], 0.5));
      } else {
        std::snprintf(cell, sizeof cell, "%.1f", percentile(probe->phaseMicros[phase], 0.5));
      }
      std::printf(" %24s", cell);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: process_timer RUNS WARMUP NAME_A -- CMD_A... -- NAME_B -- CMD_B... "
                 "[-- NAME -- CMD...]\n");
    return 64;
  }
  const int runs = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  std::vector<Command> commands;
  for (int i = 3; i < argc;) {
    Command& command = commands.emplace_back();
    command.name = argv[i++];
    command.probe = command.name.ends_with("/phases");
    if (i >= argc || std::string(argv[i++]) != "--") return 64;
    while (i < argc && std::string(argv[i]) != "--") command.argv.push_back(argv[i++]);
    if (command.argv.empty()) return 64;
    command.argv.push_back(nullptr);
    ++i;
  }
  if (commands.size() < 2) return 64;
  // Each round runs the commands in a new order: a run is slower right after a heavier one, and
  // a fixed order would bias the ratios by that. The seed is fixed, so runs are repeatable.
  std::vector<std::size_t> order(commands.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::mt19937 shuffler(1);
  std::FILE* samples = std::tmpfile();
  if (samples == nullptr) fail("tmpfile");
  for (int run = 0; run < warmup + runs; ++run) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const std::size_t i : order) runOnce(i, commands[i], samples, run >= warmup);
  }
  readSamples(samples, commands);
  std::fclose(samples);
  for (const Command& command : commands) {
    std::printf(
        "%-20s median %8.3f ms  p10 %8.3f ms  p90 %8.3f ms  RSS median %6.0f KiB, max %6.0f KiB"
        "  minor faults %4.0f\n",
        command.name.c_str(), percentile(command.seconds, 0.5) * 1e3,
        percentile(command.seconds, 0.1) * 1e3, percentile(command.seconds, 0.9) * 1e3,
        percentile(command.peakRssKb, 0.5), percentile(command.peakRssKb, 1.0),
        percentile(command.minorFaults, 0.5));
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].probe) continue;
    for (std::size_t j = i + 1; j < commands.size(); ++j) {
      if (commands[j].probe) continue;
      std::printf("ratio %s/%s %.3f\n", commands[i].name.c_str(), commands[j].name.c_str(),
                  percentile(commands[i].seconds, 0.5) / percentile(commands[j].seconds, 0.5));
    }
  }
  printPhases(commands);
  return 0;
}
