#pragma once

// What every test program shares: hex in and out, scratch directories, and file helpers.

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace business::testing {

Bytes fromHex(std::string_view hex);
std::string toHex(ByteView bytes);

// HexBytes prints as hex when a comparison fails: EXPECT_EQ(HexBytes(want), HexBytes(got)).
struct HexBytes {
  template <typename Container>
  explicit HexBytes(const Container& container)
      : bytes(reinterpret_cast<const std::uint8_t*>(container.data()),
              reinterpret_cast<const std::uint8_t*>(container.data()) + container.size()) {}
  Bytes bytes;
  bool operator==(const HexBytes&) const = default;
};
std::ostream& operator<<(std::ostream& out, const HexBytes& bytes);

// The directory that tests, fuzzers and benchmarks make their scratch directories in: TMPDIR
// when it is set; otherwise /data/local/tmp on Android devices, which have no /tmp, and P_tmpdir
// (/tmp) elsewhere.
std::string scratchDirectoryBase();

// TempDir is a fresh directory under scratchDirectoryBase(), removed with its contents when the
// object goes out of scope. Any failure to make, read or remove it stops the program.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// removeTree removes |path| and everything under it, without following links; any failure stops
// the program.
void removeTree(const std::string& path);

void writeFile(const std::string& path, ByteView contents, unsigned mode = 0600);
Bytes readFile(const std::string& path);
// Without following a link; an lstat error other than ENOENT stops the program.
bool fileExists(const std::string& path);
unsigned fileMode(const std::string& path);  // low 12 mode bits, without following a link

// Names in |directory| that begin with |prefix|; a directory that cannot be read stops the
// program.
std::vector<std::string> entriesStartingWith(const std::string& directory, std::string_view prefix);

// Every entry of |directory| (not recursing) with its contents, empty for what is not a regular
// file: two snapshots compare equal when no file was added, removed or changed.
std::map<std::string, Bytes> directoryContents(const std::string& directory);

}  // namespace business::testing
