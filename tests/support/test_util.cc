/*
 * Converts between bytes and hex, and makes, reads, lists and removes files and directories for
 * tests. TempDir creates its directory under scratchDirectoryBase and hands it to removeTree at
 * the end, which recurses over the names from directoryEntries; entriesStartingWith and
 * directoryContents build on the same listing. Failures abort the program instead of returning an
 * error, so callers have nothing to check.
 */
#include "tests/support/test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace business::testing {
namespace {

// Both letter cases are accepted: 'c' and 'C' each give 2 + 10 = 12. Anything else aborts.
int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  std::abort();
}

// A helper that cannot do its job stops the test program: a directory it could not read or
// clean up must not pass for an empty or a removed one.
[[noreturn]] void failOn(const char* operation, const std::string& path) {
  // Prints the current errno, so call it straight after the failing call, before anything else can
  // change the value.
  std::fprintf(stderr, "test files: %s %s failed (errno %d)\n", operation, path.c_str(), errno);
  std::abort();
}

// The names in |directory| but "." and "..". readdir tells an error from the end of the
// directory only through errno.
std::vector<std::string> directoryEntries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) failOn("opendir", directory);
  std::vector<std::string> names;
  for (;;) {
    // Cleared on every round, because storing the previous name may have changed errno.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    // The name is copied because the next readdir may overwrite the entry.
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) failOn("readdir", directory);
  if (::closedir(dir) != 0) failOn("closedir", directory);
  return names;
}

}  // namespace

void removeTree(const std::string& path) {
  struct stat status {};
  // lstat describes a link itself, so a link to a directory is unlinked below and its target stays
  // untouched.
  if (::lstat(path.c_str(), &status) != 0) failOn("lstat", path);
  if (!S_ISDIR(status.st_mode)) {
    if (::unlink(path.c_str()) != 0) failOn("unlink", path);
    return;
  }
  // A test may have left a directory without read or write permission.
  if (::chmod(path.c_str(), 0700) != 0) failOn("chmod", path);
  // The whole listing is read and closed before the first removal, so deleting entries cannot
  // disturb it. rmdir then needs the directory to be empty.
  for (const std::string& name : directoryEntries(path)) removeTree(path + "/" + name);
  if (::rmdir(path.c_str()) != 0) failOn("rmdir", path);
}

Bytes fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) std::abort();
  Bytes bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // The first digit is the high half: "1f" gives 1 * 16 + 15 = 31.
    bytes.push_back(static_cast<std::uint8_t>(hexValue(hex[i]) * 16 + hexValue(hex[i + 1])));
  }
  return bytes;
}

std::string toHex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

std::ostream& operator<<(std::ostream& out, const HexBytes& bytes) {
  return out << bytes.bytes.size() << " bytes: " << toHex(bytes.bytes);
}

std::string scratchDirectoryBase() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  if (base != nullptr && *base != '\0') return base;
#if defined(__ANDROID__)
  return "/data/local/tmp";
#else
  return P_tmpdir;
#endif
}

TempDir::TempDir() {
  std::string pattern = scratchDirectoryBase() + "/business-test-XXXXXX";
  // mkdtemp replaces the X's in place, so |pattern| holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) failOn("mkdtemp", pattern);
  path_ = pattern;
}

// The directory must still exist here: if a test removed it, lstat fails and the program stops.
TempDir::~TempDir() { removeTree(path_); }

void writeFile(const std::string& path, ByteView contents, unsigned mode) {
  // |mode| matters only when the file is created, and the umask applies to it; an existing file is
  // emptied and keeps its mode.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid() || !writeFully(fd.get(), contents)) std::abort();
}

Bytes readFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) std::abort();
  Bytes contents;
  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0) std::abort();
    if (got == 0) return contents;
    contents.insert(contents.end(), chunk, chunk + got);
  }
}

bool fileExists(const std::string& path) {
  struct stat status {};
  // A link whose target is gone still counts as existing.
  if (::lstat(path.c_str(), &status) == 0) return true;
  if (errno != ENOENT) failOn("lstat", path);
  return false;
}

unsigned fileMode(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) std::abort();
  // The mask drops the file type bits: 0100600 becomes 0600.
  return status.st_mode & 07777;
}

std::vector<std::string> entriesStartingWith(const std::string& directory,
                                             std::string_view prefix) {
  std::vector<std::string> names = directoryEntries(directory);
  std::erase_if(names, [prefix](const std::string& name) { return !name.starts_with(prefix); });
  return names;
}

std::map<std::string, Bytes> directoryContents(const std::string& directory) {
  std::map<std::string, Bytes> contents;
  for (const std::string& name : entriesStartingWith(directory, "")) {
    if (name == "." || name == "..") continue;
    struct stat status {};
    const std::string path = directory + "/" + name;
    const bool regular = ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    // Other entries are still listed under their names, so adding or removing one changes the
    // snapshot.
    contents[name] = regular ? readFile(path) : Bytes{};
  }
  return contents;
}

}  // namespace business::testing
