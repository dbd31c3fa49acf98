// process_timer RUNS WARMUP NAME_A -- COMMAND_A... -- NAME_B -- COMMAND_B... [-- NAME_C -- ...]
//
// Runs two or more commands in turn, RUNS times each after WARMUP unmeasured runs of each, with
// standard output to /dev/null, and prints for each the median and 10th/90th percentile wall
// time of a whole process (fork to wait) and the median and largest peak resident set, then the
// ratio of each command's median to each later one's. Taking turns, in an order shuffled every
// round, keeps the drift of a shared machine out of the ratios. Every run must exit with
// status 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<char*> argv;
  std::vector<double> seconds;
  std::vector<double> peakRssKb;
};

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void runOnce(Command& command, bool measured) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const double start = now();
  if (posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ) != 0) {
    std::perror(command.argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) std::exit(1);
  const double elapsed = now() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: exit status %d\n", command.name.c_str(), WEXITSTATUS(status));
    std::exit(1);
  }
  if (measured) {
    command.seconds.push_back(elapsed);
    command.peakRssKb.push_back(static_cast<double>(usage.ru_maxrss));
  }
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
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
  for (int run = 0; run < warmup + runs; ++run) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (const std::size_t i : order) runOnce(commands[i], run >= warmup);
  }
  for (const Command& command : commands) {
    std::printf(
        "%-14s median %8.3f ms  p10 %8.3f ms  p90 %8.3f ms  RSS median %6.0f KiB, max %6.0f KiB\n",
        command.name.c_str(), percentile(command.seconds, 0.5) * 1e3,
        percentile(command.seconds, 0.1) * 1e3, percentile(command.seconds, 0.9) * 1e3,
        percentile(command.peakRssKb, 0.5), percentile(command.peakRssKb, 1.0));
  }
  for (std::size_t i = 0; i < commands.size(); ++i) {
    for (std::size_t j = i + 1; j < commands.size(); ++j) {
      std::printf("ratio %s/%s %.3f\n", commands[i].name.c_str(), commands[j].name.c_str(),
                  percentile(commands[i].seconds, 0.5) / percentile(commands[j].seconds, 0.5));
    }
  }
  return 0;
}
