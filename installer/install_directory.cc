#include "installer/install_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/file_io.h"
#include "installer/pair_copy.h"

namespace business {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isNewLink(std::string_view name) {
  return name == std::string(kCurrentLink) + std::string(kNewLinkEnding) ||
         name == std::string(kPreviousLink) + std::string(kNewLinkEnding);
}

// Takes the lock on |fd|, asking |settings| whether to go on while another process holds it: a
// signal that arrives meanwhile calls the command off rather than waiting on.
bool takeLock(int fd, int kind, const InstallSettings& settings, InstallFacts* facts) {
  bool announced = false;
  while (::flock(fd, kind | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return stopInstall(facts, InstallStep::Lock, errno);
    if (!announced && settings.beforeWaiting) {
      settings.beforeWaiting(settings.installDirectory + "/" + kLockFile);
    }
    announced = true;
    if (!settings.goesOn()) return stopInstall(facts, InstallStep::Cancelled);
    const timespec pause = {0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace

bool stopInstall(InstallFacts* facts, InstallStep step, int error, std::string entry) {
  facts->step = step;
  facts->error = error;
  facts->entry = std::move(entry);
  return false;
}

bool checkUser(const InstallSettings& settings, InstallFacts* facts) {
  // By its status alone, which another user can look up where it may not open it, so that the
  // refusal gives the command to use rather than the open's EACCES; the open checks it again.
  struct stat status {};
  if (::lstat(settings.installDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid == ::geteuid()) {
    return true;
  }
  facts->owner = status.st_uid;
  return stopInstall(facts, InstallStep::WrongUser);
}

bool openInstallDirectory(const InstallSettings& settings, LockUse use, InstallDirectory* install,
                          InstallFacts* facts) {
  if (!checkUser(settings, facts)) return false;
  install->directory.reset(
      ::open(settings.installDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!install->directory.valid() || ::fstat(install->directory.get(), &install->status) != 0) {
    return stopInstall(facts, InstallStep::InstallOpen, errno);
  }
  // Its owner alone may change it; anyone else would need powers the installer does not ask for.
  if (install->status.st_uid != ::geteuid()) {
    facts->owner = install->status.st_uid;
    return stopInstall(facts, InstallStep::WrongUser);
  }
  const int flags = use == LockUse::Change ? O_RDWR | O_CREAT : O_RDONLY;
  install->lock.reset(
      ::openat(install->directory.get(), kLockFile, flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!install->lock.valid()) {
    if (use == LockUse::Read && errno == ENOENT) return true;  // nothing was ever installed
    return stopInstall(facts, InstallStep::Lock, errno);
  }
  struct stat status {};
  if (::fstat(install->lock.get(), &status) != 0) {
    return stopInstall(facts, InstallStep::Lock, errno);
  }
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    facts->type = static_cast<std::uint32_t>(status.st_mode & S_IFMT);
    facts->owner = status.st_uid;
    return stopInstall(facts, InstallStep::LockFile);
  }
  return takeLock(install->lock.get(), use == LockUse::Change ? LOCK_EX : LOCK_SH, settings, facts);
}

bool linkTarget(const InstallDirectory& install, const char* name, std::string* target,
                InstallFacts* facts) {
  target->clear();
  char buffer[64];
  const ssize_t length = ::readlinkat(install.directory.get(), name, buffer, sizeof buffer);
  if (length < 0) {
    return errno == ENOENT || stopInstall(facts, InstallStep::ReadLink, errno, name);
  }
  target->assign(buffer, static_cast<std::size_t>(length));
  // Only a pair of its own, by the name the installer gives it.
  if (static_cast<std::size_t>(length) == sizeof buffer || !startsWith(*target, kPairPrefix) ||
      target->find('/') != std::string::npos) {
    return stopInstall(facts, InstallStep::ReadLink, EINVAL, name);
  }
  return true;
}

bool pointLink(const InstallDirectory& install, const char* name, const std::string& target,
               InstallStep step, InstallFacts* facts) {
  const int directory = install.directory.get();
  const std::string newName = std::string(name) + std::string(kNewLinkEnding);
  if (::symlinkat(target.c_str(), directory, newName.c_str()) != 0 ||
      ::renameat(directory, newName.c_str(), directory, name) != 0) {
    const int error = errno;
    ::unlinkat(directory, newName.c_str(), 0);
    return stopInstall(facts, step, error, name);
  }
  // Durable before the next link changes: after a power cut `previous` never names an older
  // pair than the one `current` left.
  const InstallStep syncStep = step == InstallStep::Switch ? InstallStep::SyncAfter : step;
  return ::fsync(directory) == 0 || stopInstall(facts, syncStep, errno, name);
}

int removePair(int directory, const std::string& name) {
  UniqueFd pair(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!pair.valid()) return errno == ENOENT ? 0 : errno;
  std::vector<std::string> files;
  if (const ListFacts listed = listDirectory(pair.get(), files); listed.failed()) {
    return listed.error;
  }
  for (const std::string& file : files) {
    if (::unlinkat(pair.get(), file.c_str(), 0) != 0 && errno != ENOENT) return errno;
  }
  if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
  return 0;
}

bool removeLeftovers(const InstallDirectory& install, InstallFacts* facts) {
  std::string current;
  std::string previous;
  if (!linkTarget(install, kCurrentLink, &current, facts) ||
      !linkTarget(install, kPreviousLink, &previous, facts)) {
    return false;
  }
  const int directory = install.directory.get();
  std::vector<std::string> names;
  if (const ListFacts listed = listDirectory(directory, names); listed.failed()) {
    return stopInstall(facts, InstallStep::Leftover, listed.error, ".");
  }
  for (const std::string& name : names) {
    int error = 0;
    if (isNewLink(name)) {
      error = ::unlinkat(directory, name.c_str(), 0) == 0 ? 0 : errno;
    } else if (startsWith(name, kCopyPrefix) ||
               (startsWith(name, kPairPrefix) && name != current && name != previous)) {
      error = removePair(directory, name);
    } else {
      continue;  // the lock, the links, the live and kept pairs, and what is not the installer's
    }
    if (error != 0) return stopInstall(facts, InstallStep::Leftover, error, name);
    ++facts->leftovers;
  }
  return true;
}

void describePair(const InstallDirectory& install, const std::string& name, PairFacts* pair) {
  *pair = {};
  pair->name = name;
  if (name.empty()) return;
  const UniqueFd directory(::openat(install.directory.get(), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  InstallFacts failure;
  pair->inspects = directory.valid() && checkPairAt(directory.get(), pair, &failure);
}

}  // namespace business
