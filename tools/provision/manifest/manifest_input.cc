#include "tools/provision/manifest/manifest_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/unique_fd.h"
#include "tools/provision/system/stopped.h"

namespace business {
namespace {

// Reads |fd| to its end in pieces, refusing more than kMaxManifestSize bytes without holding
// them.
ManifestInputFacts readToEnd(int fd, std::string* text) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return stopped<ManifestInputFacts>(ManifestInputStep::Read, errno);
    if (got == 0) return {};
    if (text->size() + static_cast<std::size_t>(got) > kMaxManifestSize) {
      return stopped<ManifestInputFacts>(ManifestInputStep::TooLarge);
    }
    text->append(buffer, static_cast<std::size_t>(got));
  }
}

ManifestInputFacts readManifestText(const std::string& operand, std::string* text) {
  if (operand == "-") return readToEnd(STDIN_FILENO, text);
  UniqueFd fd(::open(operand.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return stopped<ManifestInputFacts>(ManifestInputStep::Open, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    return stopped<ManifestInputFacts>(ManifestInputStep::Examine, errno);
  }
  if (S_ISDIR(status.st_mode)) return stopped<ManifestInputFacts>(ManifestInputStep::Directory);
  // A regular file too large is refused by its size, before any of it is read.
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > kMaxManifestSize) {
    return stopped<ManifestInputFacts>(ManifestInputStep::TooLarge);
  }
  return readToEnd(fd.get(), text);
}

}  // namespace

ManifestInputFacts readManifest(const std::string& operand, Manifest& manifest) {
  std::string text;
  ManifestInputFacts facts = readManifestText(operand, &text);
  if (facts.failed()) return facts;
  facts.syntax = parseManifest(text, manifest);
  if (!facts.syntax.failed()) return facts;
  facts.kind = kindOfFileStart(text);
  const bool sealed =
      facts.kind == FileKind::RecordStore || facts.kind == FileKind::SealedContainer;
  facts.step = sealed ? ManifestInputStep::Sealed : ManifestInputStep::Invalid;
  return facts;
}

}  // namespace business
