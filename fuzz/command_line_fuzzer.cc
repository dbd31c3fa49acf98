// business-provision's command line in-process: the input, split at its NUL bytes, is the
// argument list (at most 12 arguments of at most 256 bytes) that runCommandLine takes through
// the command table to a command, which then runs. Each input runs in a fresh scratch directory,
// the working directory meanwhile, that holds files the commands take: key files, stores, a
// manifest, a program and a file that is none of them. No command can reach beyond it: an
// argument that is an absolute path or climbs out with ".." is replaced, and standard input is
// /dev/null, so that "-" reads nothing. A run that waits for a lock or never ends is the
// fuzzer's timeout, a finding.
// Properties: a status is 0, a usage error, or one the command's row lists; a refusal is one
// line and a success none; notices and warnings are one line each; the run ends where it began.
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/unique_fd.h"
#include "container/deployment_record.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/store_inputs.h"
#include "tests/support/elf_fixtures.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"
#include "tools/provision/cli/command_line.h"
#include "tools/provision/commands/command.h"
#include "tools/provision/manifest/manifest.h"

using namespace business;

namespace {

constexpr std::size_t kMaxArguments = 12;
constexpr std::size_t kMaxArgumentSize = 256;

struct Fixture {
  std::string name;
  Bytes contents;
};

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::vector<Fixture> makeFixtures() {
  std::vector<BusinessRecord> records = {testing::sampleNativeRecord(),
                                         testing::sampleApkServiceRecord()};
  const Bytes store = testing::buildRecordImage(records);
  Bytes damaged = store;
  damaged[700] ^= 1;
  records.resize(kRecordSlotCount, testing::inactiveRecord());
  std::vector<std::string> unrepresentable;
  const std::string manifest = renderManifest(records, &unrepresentable);
  const testing::ElfShape shape{true, false};
  const Bytes program =
      testing::sampleProgram(shape, testing::buildNote(shape, "0123456789abcdef", "0.1.0")).bytes;
  // The key files: placed once in a directory of their own and read back.
  const testing::TempDir keys;
  fuzzing::placeKeyFile(keys.file("key"), fuzzing::KeyFileShape::Valid, 0);
  fuzzing::placeKeyFile(keys.file("other.key"), fuzzing::KeyFileShape::OtherKey, 0);
  return {
      {"key", testing::readFile(keys.file("key"))},
      {"other.key", testing::readFile(keys.file("other.key"))},
      {"records.bin", store},
      {"damaged.bin", damaged},
      {"manifest.json", bytesOf(manifest)},
      {"bad.json", bytesOf("{\"records\": [")},
      {"program", program},
  };
}

// |argument| as a path that stays in the working directory: absolute paths and ".." parts are
// replaced, whatever the argument turns out to be.
std::string confined(std::string argument) {
  bool climbs = argument.starts_with('/');
  std::size_t start = 0;
  while (!climbs && start <= argument.size()) {
    const std::size_t end = std::min(argument.find('/', start), argument.size());
    climbs = std::string_view(argument).substr(start, end - start) == "..";
    start = end + 1;
  }
  return climbs ? "outside" : argument;
}

std::vector<std::string> argumentsOf(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size() && arguments.size() < kMaxArguments) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    arguments.push_back(
        confined(std::string(text.substr(start, std::min(end - start, kMaxArgumentSize)))));
    start = end + 1;
  }
  return arguments;
}

bool isOneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos;
}

// Whether some argument names a command whose row lists |status|.
bool documented(int status, const std::vector<std::string>& arguments) {
  return std::ranges::any_of(arguments, [status](const std::string& argument) {
    const Command* command = findCommand(argument);
    return command != nullptr &&
           std::ranges::any_of(command->statuses,
                               [status](const ExitStatusRow& row) { return row.status == status; });
  });
}

std::string workingDirectory() {
  char path[4096];
  if (::getcwd(path, sizeof path) == nullptr) std::abort();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) std::abort();
  ::close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Fixture> kFixtures = makeFixtures();
  const std::vector<std::string> arguments = argumentsOf(data, size);

  const UniqueFd started(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  fuzzing::require(started.valid(), "the working directory opens");
  CommandResult result;
  {
    const testing::TempDir scratch;
    for (const Fixture& fixture : kFixtures) {
      testing::writeFile(scratch.file(fixture.name), fixture.contents);
    }
    if (::chdir(scratch.path().c_str()) != 0) std::abort();
    result = runCommandLine(arguments, [](const std::string& line) {
      fuzzing::require(isOneLine(line), "a notice is one line");
    });
    fuzzing::require(workingDirectory() == scratch.path(), "a command keeps the directory");
    if (::fchdir(started.get()) != 0) std::abort();
  }

  fuzzing::require(
      result.status == 0 || result.status == EX_USAGE || documented(result.status, arguments),
      "a status is one the command documents");
  if (result.status == 0) {
    fuzzing::require(result.error.empty(), "a success has no error");
  } else {
    fuzzing::require(isOneLine(result.error), "a refusal is one line");
  }
  for (const std::string& warning : result.warnings) {
    fuzzing::require(isOneLine(warning), "a warning is one line");
  }
  fuzzing::require(result.notice.empty() || isOneLine(result.notice), "a notice is one line");
  return 0;
}
