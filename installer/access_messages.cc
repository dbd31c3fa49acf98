#include "installer/access_messages.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sysexits.h>

#include "tools/provision/messages/file_words.h"
#include "tools/provision/messages/shown_path.h"

namespace business {
namespace {

constexpr std::string_view kBetween = " between its check and the exchange";

OperatorError at(int status, const std::string& path, const std::string& what) {
  return file_words::at(status, path, what, {});
}

std::string inDirectory(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// A user as a command takes it: the name, or the number when the system knows no name.
std::string userArgument(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? std::string(entry->pw_name) : std::to_string(uid);
}

// A user in a sentence: "shell", or "user 2000" when the system knows no name.
std::string userName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? std::string(entry->pw_name) : "user " + std::to_string(uid);
}

std::string groupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return "group " + (entry != nullptr ? std::string(entry->gr_name) : std::to_string(gid));
}

// The permission bits in octal, with the set-ID and sticky bits: "mode 1777".
std::string modeText(std::uint32_t mode) {
  std::string digits = "0000";
  for (std::size_t i = digits.size(); i-- > 0; mode >>= 3) {
    digits[i] = static_cast<char>('0' + (mode & 7));
  }
  return "mode " + digits;
}

// Who besides the owner may write a file or directory of |found|, by its write bits.
std::string writers(const FoundFile& found) {
  const bool group = (found.mode & S_IWGRP) != 0;
  std::string who = group ? groupName(found.group) : "";
  if ((found.mode & S_IWOTH) != 0) who += group ? " and every user" : "every user";
  return who + " (" + modeText(found.mode) + ")";
}

// The users who may own the staged directory and its files, in words.
std::string trustedOwners(const InstallFacts& facts) {
  std::string names = userName(facts.installer);
  if (facts.owner != facts.installer) {
    names += " or " + userName(facts.owner) + " (the data directory's owner)";
  }
  return names;
}

std::string chownToInstaller(const InstallFacts& facts, const std::string& staged) {
  return "chown -R " + userArgument(facts.installer) + " " + shownPath(staged);
}

OperatorError dataParentError(const InstallSettings& settings, const InstallFacts& facts) {
  const std::string parent = splitPath(settings.dataDirectory).parent;
  std::string change = facts.access == WriteAccess::Group ? "chmod g-w " : "chmod o-w ";
  std::string who = "can be written by " + writers(facts.found);
  if (facts.access == WriteAccess::Owner) {
    who = "is owned by " + userName(facts.found.owner);
    change = "chown " + userArgument(facts.installer) + " ";
  }
  return at(EX_CANTCREAT, parent,
            who + ", so " + shownPath(settings.dataDirectory) +
                " could be replaced in it during an install; " + change + shownPath(parent));
}

OperatorError stagedParentError(const std::string& staged, const InstallSettings& settings,
                                const InstallFacts& facts) {
  const std::string in = "lies in " + shownPath(splitPath(staged).parent) + ", which ";
  const std::string instead =
      "push it to " + shownPath(settings.dataDirectory + ".new") + " instead";
  switch (facts.access) {
    case WriteAccess::Owner:
      return at(EX_NOINPUT, staged,
                in + "is owned by " + userName(facts.found.owner) + ", so it could be replaced" +
                    std::string(kBetween) + "; " + instead);
    case WriteAccess::Sticky:
      return at(EX_NOINPUT, staged,
                in + "can be written by " + writers(facts.found) + ", and it is not " +
                    userName(facts.installer) +
                    "'s, so the sticky bit does not keep it from being replaced" +
                    std::string(kBetween) + "; " + chownToInstaller(facts, staged) + ", or " +
                    instead);
    default:
      return at(EX_NOINPUT, staged,
                in + "can be written by " + writers(facts.found) + ", so it could be replaced" +
                    std::string(kBetween) + "; " + instead);
  }
}

}  // namespace

OperatorError accessError(const std::string& stagedDirectory, const InstallSettings& settings,
                          const InstallFacts& facts) {
  const std::string file = inDirectory(stagedDirectory, facts.entry);
  const std::string owner = userName(facts.found.owner);
  const std::string owned = "is owned by " + owner + ", not by " + trustedOwners(facts) + ", so " +
                            owner + " could change it" + std::string(kBetween) + "; ";
  // On a device the installer runs as root, and adb pushes as root once adb root has run.
  const auto giveToInstaller = [&](const std::string& what) {
    return (facts.installer == 0 ? "push " + what + " as root (adb root) or " : std::string()) +
           chownToInstaller(facts, stagedDirectory);
  };
  const std::string writable = "can be written by " + writers(facts.found) +
                               ", so it could be changed" + std::string(kBetween) + "; chmod ";
  switch (facts.step) {
    case InstallStep::DataParentAccess:
      return dataParentError(settings, facts);
    case InstallStep::StagedOwner:
      return at(EX_NOINPUT, stagedDirectory, owned + giveToInstaller("it"));
    case InstallStep::StagedWritable:
      return at(EX_NOINPUT, stagedDirectory, writable + "0700 " + shownPath(stagedDirectory));
    case InstallStep::StagedParent:
      return stagedParentError(stagedDirectory, settings, facts);
    case InstallStep::FileOwner:
      return at(EX_NOINPUT, file, owned + giveToInstaller("the staged directory"));
    case InstallStep::FileWritable:
      return at(EX_NOINPUT, file, writable + "0600 " + shownPath(file));
    default:
      return at(EX_NOINPUT, file,
                "has " + std::to_string(facts.found.links) +
                    " links: another name leads to the same file, which installing would give "
                    "to " +
                    userName(facts.owner) +
                    " too; replace it with a copy of its own, for example by pushing the staged "
                    "directory again");
  }
}

}  // namespace business
