#pragma once

// The guard that keeps a run from writing over its own inputs: what is at a path the run will
// write, and whether it is one of the inputs under any name, through a link, or on standard
// input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace business {

struct OutputPathFacts {
  bool namesDirectory = false;  // the path ends in "/": nothing more is looked at
  bool exists = false;
  int error = 0;           // the errno when the path could not be examined (never ENOENT)
  std::uint32_t type = 0;  // the S_IFMT bits of what is there, not followed
  // The position in the inputs of the one the path is: the same file as the input names or the
  // link the input names is, either the path itself or the file it leads to.
  std::optional<std::size_t> input;

  bool examined() const { return error == 0; }
};

// examineOutputPath looks at |path| and compares it with each of |inputs|, in order; an input
// "-" stands for standard input. A path that ends in "/" names a directory whatever is there,
// so it is looked at no further.
OutputPathFacts examineOutputPath(const std::string& path, std::span<const std::string> inputs);

// samePlace tells whether |a| and |b| name one place: the same last component in the same
// directory, whether a file is there or not.
bool samePlace(const std::string& a, const std::string& b);

}  // namespace business
