#include "tools/provision/manifest_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/unique_fd.h"
#include "container/deployment_record.h"
#include "records/slot_layout.h"

namespace business {
namespace {

constexpr char kStandardInputName[] = "standard input";

bool fail(OperatorError* error, int status, std::string message) {
  *error = {status, std::move(message)};
  return false;
}

// Reads |fd| to its end in pieces, refusing more than kMaxManifestSize bytes without holding
// them.
bool readToEnd(int fd, const std::string& name, std::string* text, OperatorError* error) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return fail(error, EX_IOERR,
                  name + ": reading the manifest failed: " + systemErrorText(errno));
    }
    if (got == 0) return true;
    if (text->size() + static_cast<std::size_t>(got) > kMaxManifestSize) {
      return fail(error, EX_DATAERR, name + ": " + kManifestTooLarge);
    }
    text->append(buffer, static_cast<std::size_t>(got));
  }
}

bool readManifestText(const std::string& operand, std::string* text, OperatorError* error) {
  const std::string name = manifestName(operand);
  if (operand == "-") return readToEnd(STDIN_FILENO, name, text, error);
  UniqueFd fd(::open(operand.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return fail(error, EX_NOINPUT, name + ": cannot open the manifest: " + systemErrorText(errno));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    return fail(error, EX_NOINPUT,
                name + ": cannot examine the manifest: " + systemErrorText(errno));
  }
  if (S_ISDIR(status.st_mode)) {
    return fail(error, EX_NOINPUT, name + ": is a directory; a manifest is a file");
  }
  // A regular file too large is refused by its size, before any of it is read.
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > kMaxManifestSize) {
    return fail(error, EX_DATAERR, name + ": " + kManifestTooLarge);
  }
  return readToEnd(fd.get(), name, text, error);
}

bool beginsWith(const std::string& text, ByteView prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// What the operand is when it is one of the sealed files rather than a manifest, as when the
// operands are swapped; empty otherwise.
std::string sealedFileName(const std::string& text) {
  if (beginsWith(text, kSlotMagic)) return "a sealed record store";
  if (beginsWith(text, ByteView(kDeploymentMagicAndVersion).first(kDeploymentMagicSize))) {
    return "a sealed container such as a business key file";
  }
  return "";
}

}  // namespace

std::string manifestName(const std::string& operand) {
  return operand == "-" ? kStandardInputName : shownPath(operand);
}

bool readManifest(const std::string& operand, Manifest* manifest, OperatorError* error) {
  std::string text;
  if (!readManifestText(operand, &text, error)) return false;
  ManifestError syntax;
  if (parseManifest(text, manifest, &syntax)) return true;
  if (const std::string sealed = sealedFileName(text); !sealed.empty()) {
    return fail(error, EX_DATAERR,
                manifestName(operand) + ": is " + sealed +
                    ", not a manifest; give the JSON manifest as MANIFEST, in the order of the "
                    "command's usage");
  }
  return fail(error, EX_DATAERR,
              manifestName(operand) + ":" + std::to_string(syntax.position.line) + ":" +
                  std::to_string(syntax.position.column) + ": " + syntax.message);
}

}  // namespace business
