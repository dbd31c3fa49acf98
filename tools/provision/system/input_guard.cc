#include "tools/provision/system/input_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"

namespace business {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether |input|, or the symbolic link |input| names, is the file |found|.
bool names(const std::string& input, const struct stat& found) {
  struct stat status {};
  if (input == "-") return ::fstat(STDIN_FILENO, &status) == 0 && sameFile(status, found);
  return (::stat(input.c_str(), &status) == 0 && sameFile(status, found)) ||
         (::lstat(input.c_str(), &status) == 0 && sameFile(status, found));
}

}  // namespace

OutputPathFacts examineOutputPath(const std::string& path, std::span<const std::string> inputs) {
  OutputPathFacts facts;
  if (path.ends_with('/')) {
    facts.namesDirectory = true;
    return facts;
  }
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) facts.error = errno;
    return facts;
  }
  facts.exists = true;
  facts.type = status.st_mode & S_IFMT;
  // A symbolic link at the path is an input too when it leads to one.
  struct stat followed {};
  const bool leads = S_ISLNK(status.st_mode) && ::stat(path.c_str(), &followed) == 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (names(inputs[i], status) || (leads && names(inputs[i], followed))) {
      facts.input = i;
      break;
    }
  }
  return facts;
}

bool samePlace(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto lastComponent = [](const std::string& path) {
    return path.substr(path.rfind('/') + 1);
  };
  struct stat first {};
  struct stat second {};
  return lastComponent(a) == lastComponent(b) &&
         ::stat(containingDirectory(a).c_str(), &first) == 0 &&
         ::stat(containingDirectory(b).c_str(), &second) == 0 && sameFile(first, second);
}

}  // namespace business
