/*
 * Reports two kinds of identifier: the ID of a business key held in a key file, and the container
 * key ID and version that a built program carries in its ELF build note. For a key file, the key
 * is loaded, its ID derived and the key wiped before anything is returned. For a program, the file
 * is opened, checked and read into memory, then its note is parsed and compared with this build's
 * own ID. Both commands hand back their text, status and error line in a CommandResult and print
 * nothing themselves.
 */
#include "tools/provision/identity_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>
#include <cstring>

#include "common/bytes.h"
#include "common/file_io.h"
#include "common/unique_fd.h"
#include "keystore/business_key.h"
#include "tools/provision/container_key_id.h"
#include "tools/provision/elf_build_note.h"
#include "tools/provision/file_messages.h"

namespace business {
namespace {

// Larger than any build of the two programs, debug information included; a larger file is no
// program of this project, and is not read into memory.
constexpr std::uint64_t kMaxProgramFileSize = 256 * 1024 * 1024;

// |what| continues a line that starts with the path and a colon, so it is a fragment such as "is
// not an ELF file", not a full sentence.
CommandResult refusal(int status, const std::string& path, const std::string& what) {
  CommandResult result;
  result.status = status;
  result.error = shownPath(path) + ": " + what;
  return result;
}

// On failure |id| keeps what the caller put in it, and |facts| is what the caller words the error
// from. The false asks for a load only; createKeyAndSeal passes true there to have a key created.
bool loadKeyId(const std::string& path, std::string* id, BusinessKeyFacts* facts) {
  BusinessKey key{};
  const bool loaded = loadBusinessKey(path, false, &key, nullptr, facts);
  if (loaded) *id = businessKeyId(key);
  // Runs whether or not the load succeeded, and only after the ID is derived, which needs the key
  // bytes.
  wipeBusinessKey(&key);
  return loaded;
}

// A program file is read whole, through a symbolic link too: it holds nothing secret, and
// programs are often installed behind links.
bool readProgramFile(const std::string& path, Bytes* contents, CommandResult* refused) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here; with it the open
  // returns and the file type check below refuses the FIFO.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!fd.valid()) {
    // Saved at once, because building the message strings may change errno before it is read.
    const int error = errno;
    *refused = refusal(EX_NOINPUT, path,
                       error == ENOENT ? std::string("there is no such file")
                                       : std::string("cannot be opened: ") + std::strerror(error));
    return false;
  }
  // Examines the open descriptor, not the path, so the type and size belong to the very file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &status) != 0) {
    *refused =
        refusal(EX_NOINPUT, path, std::string("cannot be examined: ") + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *refused = refusal(EX_NOINPUT, path,
                       "is " + fileTypeName(status.st_mode & S_IFMT) + ", not a program file");
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Checked before the buffer is sized, so a huge file costs no memory. The limit itself passes:
  // 268435456 bytes are read, 268435457 are refused.
  if (size > kMaxProgramFileSize) {
    *refused = refusal(EX_DATAERR, path,
                       "is " + std::to_string(size) +
                           " bytes, larger than any program build-id "
                           "reads (" +
                           std::to_string(kMaxProgramFileSize) + " bytes)");
    return false;
  }
  // The size seen by fstat fixes how much is read: bytes appended later are ignored, and a file
  // that shrinks fails the read.
  contents->resize(static_cast<std::size_t>(size));
  if (!readFully(fd.get(), *contents)) {
    *refused = refusal(EX_IOERR, path,
                       errno == 0 ? std::string("it ended before it was read whole; it is changing")
                                  : std::string("reading it failed: ") + std::strerror(errno));
    return false;
  }
  return true;
}

// Why a program file carries no usable build note, in the operator's words.
std::string buildNoteProblemWords(BuildNoteProblem problem) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new one. None leaves the switch for the general sentence at the end.
  switch (problem) {
    case BuildNoteProblem::NotElf:
      return "is not an ELF file, so it is no program of this project";
    case BuildNoteProblem::UnknownElfKind:
      return "is an ELF file of a class or byte order that ELF does not define: it is damaged";
    case BuildNoteProblem::HeaderCutShort:
      return "ends inside its ELF header: it is truncated";
    case BuildNoteProblem::SectionEntrySize:
      return "its section table's entries are smaller than a section header: it is damaged";
    case BuildNoteProblem::SectionTableOutside:
      return "its section table runs past the end of the file: it is truncated or damaged";
    case BuildNoteProblem::NoteSectionOutside:
      return "a note section runs past the end of the file: it is truncated or damaged";
    case BuildNoteProblem::NoteOutsideSection:
      return "a note runs past the end of its section: the file is damaged";
    case BuildNoteProblem::NoBuildNote:
      return "is an ELF file without a build note: it is no program of this project, or one "
             "built before the programs carried the note";
    case BuildNoteProblem::MalformedBuildNote:
      return "its build note is not of the form container-key-id=<16 hex digits>;version=<version>"
             ": it is damaged";
    case BuildNoteProblem::None:
      break;
  }
  return "its build note could not be read";
}

}  // namespace

CommandResult keyIdCommand(const CommandInput& input) {
  const std::string& path = input.operands[0];
  std::string id;
  BusinessKeyFacts facts;
  CommandResult result;
  if (!loadKeyId(path, &id, &facts)) {
    OperatorError error = keyFileError(path, facts);
    result.status = error.status;
    result.error = std::move(error.message);
    return result;
  }
  result.output = "business key ID " + id + "\n";
  return result;
}

CommandResult buildIdCommand(const CommandInput& input) {
  const std::string& path = input.operands[0];
  Bytes contents;
  CommandResult result;
  // The refusal was already written into |result|, so it is returned as it stands.
  if (!readProgramFile(path, &contents, &result)) return result;
  BuildNote note;
  BuildNoteProblem problem = BuildNoteProblem::None;
  if (!readBuildNote(contents, &note, &problem)) {
    return refusal(EX_DATAERR, path, buildNoteProblemWords(problem));
  }
  // Set before the comparison, so a program of another build still gets these two lines beside the
  // error and status 65.
  result.output = "container key ID " + note.containerKeyId + "\nversion " + note.version + "\n";
  const std::string ours = containerKeyId();
  if (note.containerKeyId == ours) {
    result.output += "the container key ID is this build's\n";
    return result;
  }
  result.status = EX_DATAERR;
  result.error = shownPath(path) + ": was built with container key ID " + note.containerKeyId +
                 ", not this build's " + ours +
                 ": a key file made by either build does not open with the other";
  return result;
}

// A failed load is not reported: the string is then empty. inspectPair in rekey_command.cc calls
// this while wording a record file error, where the key's ID is only a detail.
std::string businessKeyIdOfFile(const std::string& keyPath) {
  std::string id;
  BusinessKeyFacts facts;
  loadKeyId(keyPath, &id, &facts);
  return id;
}

}  // namespace business
