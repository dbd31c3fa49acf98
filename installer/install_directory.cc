#include "installer/install_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>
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
InstallFacts takeLock(int fd, int kind, const InstallSettings& settings) {
  bool announced = false;
  while (::flock(fd, kind | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return stoppedAt(InstallStep::Lock, errno);
    if (!announced && settings.beforeWaiting) {
      settings.beforeWaiting(settings.installDirectory + "/" + kLockFile);
    }
    announced = true;
    if (!settings.goesOn()) return stoppedAt(InstallStep::Cancelled);
    const timespec pause = {0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return {};
}

// WrongUser, about a file that |owner| owns.
InstallFacts ownedBy(uid_t owner) {
  InstallFacts facts = stoppedAt(InstallStep::WrongUser);
  facts.owner = owner;
  return facts;
}

}  // namespace

InstallFacts stoppedAt(InstallStep step, int error, std::string entry) {
  InstallFacts facts;
  facts.step = step;
  facts.error = error;
  facts.entry = std::move(entry);
  return facts;
}

std::string inDirectory(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

InstallFacts checkUser(const InstallSettings& settings) {
  // By its status alone, which another user can look up where it may not open it, so that the
  // refusal gives the command to use rather than the open's EACCES; the open checks it again.
  struct stat status {};
  if (::lstat(settings.installDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid == ::geteuid()) {
    return {};
  }
  return ownedBy(status.st_uid);
}

InstallFacts openInstallDirectory(const InstallSettings& settings, LockUse use,
                                  InstallDirectory& install) {
  if (InstallFacts refused = checkUser(settings); refused.failed()) return refused;
  install.directory = openDirectory(FileAt::path(settings.installDirectory));
  if (!install.directory.valid() || ::fstat(install.directory.get(), &install.status) != 0) {
    return stoppedAt(InstallStep::InstallOpen, errno);
  }
  // Its owner alone may change it; anyone else would need powers the installer does not ask for.
  if (install.status.st_uid != ::geteuid()) return ownedBy(install.status.st_uid);
  const int flags = use == LockUse::Change ? O_RDWR | O_CREAT : O_RDONLY;
  install.lock.reset(
      ::openat(install.directory.get(), kLockFile, flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!install.lock.valid()) {
    if (use == LockUse::Read && errno == ENOENT) return {};  // nothing was ever installed
    return stoppedAt(InstallStep::Lock, errno);
  }
  struct stat status {};
  if (::fstat(install.lock.get(), &status) != 0) return stoppedAt(InstallStep::Lock, errno);
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
      (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    InstallFacts refused = stoppedAt(InstallStep::LockFile);
    refused.type = static_cast<std::uint32_t>(status.st_mode & S_IFMT);
    refused.owner = status.st_uid;
    return refused;
  }
  return takeLock(install.lock.get(), use == LockUse::Change ? LOCK_EX : LOCK_SH, settings);
}

InstallFacts linkTarget(const InstallDirectory& install, const char* name, std::string& target) {
  target.clear();
  char buffer[64];
  const ssize_t length = ::readlinkat(install.directory.get(), name, buffer, sizeof buffer);
  if (length < 0) {
    if (errno == ENOENT) return {};
    return stoppedAt(InstallStep::ReadLink, errno, name);
  }
  target.assign(buffer, static_cast<std::size_t>(length));
  // Only a pair of its own, by the name the installer gives it.
  if (static_cast<std::size_t>(length) == sizeof buffer || !startsWith(target, kPairPrefix) ||
      target.find('/') != std::string::npos) {
    return stoppedAt(InstallStep::ReadLink, EINVAL, name);
  }
  return {};
}

InstallFacts pointLink(const InstallDirectory& install, const char* name, const std::string& target,
                       InstallStep step) {
  const int directory = install.directory.get();
  const std::string newName = std::string(name) + std::string(kNewLinkEnding);
  if (::symlinkat(target.c_str(), directory, newName.c_str()) != 0 ||
      ::renameat(directory, newName.c_str(), directory, name) != 0) {
    const int error = errno;
    ::unlinkat(directory, newName.c_str(), 0);
    return stoppedAt(step, error, name);
  }
  // Durable before the next link changes: after a power cut `previous` never names an older
  // pair than the one `current` left.
  if (::fsync(directory) != 0) {
    return stoppedAt(step == InstallStep::Switch ? InstallStep::SyncAfter : step, errno, name);
  }
  return {};
}

InstallFacts removePair(int directory, const std::string& name) {
  const UniqueFd pair = openDirectory({directory, name});
  if (!pair.valid()) {
    if (errno == ENOENT) return {};
    return stoppedAt(InstallStep::Leftover, errno, name);
  }
  std::vector<std::string> files;
  if (const ListFacts listed = listDirectory(pair.get(), files); listed.failed()) {
    return stoppedAt(InstallStep::Leftover, listed.error, name);
  }
  for (const std::string& file : files) {
    if (::unlinkat(pair.get(), file.c_str(), 0) != 0 && errno != ENOENT) {
      return stoppedAt(InstallStep::Leftover, errno, name);
    }
  }
  if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return stoppedAt(InstallStep::Leftover, errno, name);
  }
  return {};
}

InstallFacts removeLeftovers(const InstallDirectory& install) {
  std::string current;
  std::string previous;
  if (InstallFacts unread = linkTarget(install, kCurrentLink, current); unread.failed()) {
    return unread;
  }
  if (InstallFacts unread = linkTarget(install, kPreviousLink, previous); unread.failed()) {
    return unread;
  }
  const int directory = install.directory.get();
  std::vector<std::string> names;
  if (const ListFacts listed = listDirectory(directory, names); listed.failed()) {
    return stoppedAt(InstallStep::Leftover, listed.error, ".");
  }
  for (const std::string& name : names) {
    InstallFacts removal;
    if (isNewLink(name)) {
      if (::unlinkat(directory, name.c_str(), 0) != 0) {
        removal = stoppedAt(InstallStep::Leftover, errno, name);
      }
    } else if (startsWith(name, kCopyPrefix) ||
               (startsWith(name, kPairPrefix) && name != current && name != previous)) {
      removal = removePair(directory, name);
    }
    // Anything else is the lock, the links, the live and kept pairs, or not the installer's.
    if (removal.failed()) return removal;
  }
  return {};
}

PairFacts describePair(const InstallDirectory& install, const std::string& name) {
  PairFacts pair;
  pair.name = name;
  if (name.empty()) return pair;
  const UniqueFd directory = openDirectory({install.directory.get(), name});
  pair.inspects = directory.valid() && !checkPairAt(directory.get(), pair).failed();
  return pair;
}

}  // namespace business
