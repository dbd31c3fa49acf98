#include "tools/provision/system/program_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace business {

ProgramFileFacts readProgramFile(const std::string& path, Bytes& contents) {
  ProgramFileFacts facts;
  const auto stop = [&facts](ProgramFileStep step, int error = 0) {
    facts.step = step;
    facts.error = error;
    return facts;
  };
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return stop(ProgramFileStep::Open, errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return stop(ProgramFileStep::Examine, errno);
  facts.type = status.st_mode & S_IFMT;
  if (!S_ISREG(status.st_mode)) return stop(ProgramFileStep::NotRegular);
  facts.size = static_cast<std::uint64_t>(status.st_size);
  if (facts.size > kMaxProgramFileSize) return stop(ProgramFileStep::TooLarge);
  contents.resize(static_cast<std::size_t>(facts.size));
  if (!readFully(fd.get(), contents)) return stop(ProgramFileStep::Read, errno);
  return facts;
}

}  // namespace business
