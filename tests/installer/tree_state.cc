#include "tests/installer/tree_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/test_util.h"

namespace business::testing {
namespace {

void addEntry(const std::string& root, const std::string& relative,
              std::map<std::string, FileState>& tree) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT && relative.empty()) return;
    std::abort();
  }
  FileState& state = tree[relative];
  state.mode = status.st_mode;
  state.owner = status.st_uid;
  state.group = status.st_gid;
  if (S_ISREG(status.st_mode)) {
    state.contents = readFile(path);
  } else if (S_ISLNK(status.st_mode)) {
    char target[4096];
    const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
    if (size < 0) std::abort();
    state.contents.assign(target, target + size);
  } else if (S_ISDIR(status.st_mode)) {
    for (const std::string& name : entriesStartingWith(path, "")) {
      addEntry(root, relative.empty() ? name : relative + "/" + name, tree);
    }
  }
}

}  // namespace

std::map<std::string, FileState> treeState(const std::string& root) {
  std::map<std::string, FileState> tree;
  addEntry(root, "", tree);
  return tree;
}

}  // namespace business::testing
