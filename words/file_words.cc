#include "words/file_words.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "words/shown_path.h"

namespace business::file_words {
namespace {

std::string sizeText(std::uint64_t size) {
  return size == 0 ? "empty" : std::to_string(size) + (size == 1 ? " byte" : " bytes");
}

}  // namespace

OperatorError at(int status, const std::string& path, std::string_view what,
                 const LineFrame& frame) {
  return {status, std::string(frame.before) + shownPath(path) + ": " + std::string(what) +
                      std::string(frame.after)};
}

OperatorError refusedFileError(const std::string& path, const RefusedFile& file,
                               std::string_view expected, const LineFrame& frame) {
  if (file.type == 0) {
    return at(EX_NOINPUT, path, "cannot be examined: " + systemErrorText(file.error), frame);
  }
  if (file.type != S_IFREG) {
    return at(EX_NOINPUT, path, "is " + fileTypeName(file.type) + ", not " + std::string(expected),
              frame);
  }
  return at(EX_DATAERR, path, "is " + sizeText(file.size) + ", not " + std::string(expected),
            frame);
}

OperatorError openError(const std::string& path, int error, std::string_view whatMakesOne,
                        const LineFrame& frame) {
  if (error == ENOENT)
    return at(EX_NOINPUT, path, "there is no such file" + std::string(whatMakesOne), frame);
  return at(EX_NOINPUT, path, "cannot be opened: " + systemErrorText(error), frame);
}

OperatorError readError(const std::string& path, int error, const LineFrame& frame) {
  return at(EX_IOERR, path,
            error == 0 ? std::string("it ended before it was read whole; it is changing, or "
                                     "its file system is failing")
                       : "reading it failed: " + systemErrorText(error),
            frame);
}

std::string writeFailure(const ReplaceFacts& facts, std::string_view unchanged) {
  const std::string reason = systemErrorText(facts.error);
  switch (facts.step) {
    case ReplaceStep::CreateTemporary:
      return "cannot create its temporary file: " + reason + "; " + std::string(unchanged);
    case ReplaceStep::WriteTemporary:
      return "writing its temporary file failed: " + reason + "; " + std::string(unchanged);
    case ReplaceStep::Rename:
      return "cannot be put in place: " + reason + "; " + std::string(unchanged);
    case ReplaceStep::OpenDirectory:
    case ReplaceStep::SyncDirectory:
    case ReplaceStep::None:
      break;
  }
  return "the new file is in place, but syncing its directory failed: " + reason +
         "; it may not survive a power cut";
}

std::string temporaryLeftWords(const std::string& temporaryPath, int error) {
  return "; its temporary file " + shownPath(temporaryPath) + " could not be removed (" +
         systemErrorText(error) + "): remove it by hand";
}

}  // namespace business::file_words
