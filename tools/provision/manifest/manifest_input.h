#pragma once

// Reading the MANIFEST operand: a manifest holds no secret, so it is read like any input, from
// a regular file, a symbolic link to one, a FIFO, a process substitution, /dev/stdin or "-"
// (standard input), up to kMaxManifestSize bytes.

#include <cstdint>
#include <string>

#include "tools/provision/manifest/manifest.h"
#include "words/key_file_facts.h"

namespace business {

enum class ManifestInputStep : std::uint8_t {
  None,       // the manifest was read
  Open,       // |error| says why
  Examine,    // fstat failed with |error|
  Directory,  // the operand is a directory
  TooLarge,   // more than kMaxManifestSize bytes
  Read,       // reading failed with |error|
  Invalid,    // no manifest: |syntax| says where and what
  Sealed,     // it is no manifest but a sealed file, of |kind|, as when operands are swapped
};

struct ManifestInputFacts {
  ManifestInputStep step = ManifestInputStep::None;
  int error = 0;
  ManifestError syntax;
  FileKind kind = FileKind::Other;

  bool failed() const { return step != ManifestInputStep::None; }
};

// readManifest reads and parses the manifest |operand| into |manifest|.
ManifestInputFacts readManifest(const std::string& operand, Manifest& manifest);

}  // namespace business
