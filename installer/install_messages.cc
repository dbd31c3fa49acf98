#include "installer/install_messages.h"

#include <sys/stat.h>
#include <sysexits.h>

#include <cerrno>

#include "common/file_io.h"
#include "installer/access_messages.h"
#include "keystore/business_key.h"
#include "records/record_file.h"
#include "tools/provision/messages/file_words.h"
#include "tools/provision/messages/shown_path.h"

namespace business {
namespace {

constexpr std::string_view kUnchanged = "; the data directory is unchanged";

OperatorError at(int status, const std::string& path, std::string_view what) {
  return file_words::at(status, path, what, {});
}

// fileTypeName names the types that are not a regular file's.
std::string typeName(std::uint32_t type) {
  return type == S_IFREG ? "a regular file" : fileTypeName(type);
}

std::string inDirectory(const std::string& directory, const std::string& name) {
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

OperatorError stagedDirectoryError(const std::string& staged, const InstallSettings& settings,
                                   const InstallFacts& facts) {
  const std::string example = shownPath(settings.dataDirectory + ".new");
  switch (facts.step) {
    case InstallStep::StagedPath:
      return at(EX_USAGE, staged,
                "names no directory that can take the data directory's place; give the staged "
                "directory, for example " +
                    example);
    case InstallStep::StagedOpen:
      if (facts.error == ENOENT) {
        return at(EX_NOINPUT, staged,
                  "there is no such directory; push the directory that business-provision stage "
                  "made to it first");
      }
      return at(EX_NOINPUT, staged, "cannot be opened: " + systemErrorText(facts.error));
    case InstallStep::StagedType:
      if (facts.type == S_IFLNK) {
        return at(EX_NOINPUT, staged,
                  "is a symbolic link, which is not followed; give the staged directory itself");
      }
      return at(EX_NOINPUT, staged,
                "is " + typeName(facts.type) +
                    ", not a directory; give the directory that business-provision stage made");
    case InstallStep::StagedIsData:
      return at(EX_USAGE, staged,
                "is the data directory itself; give the staged directory, for example " + example);
    case InstallStep::StagedInsideData:
      return at(EX_USAGE, staged,
                "lies inside the data directory " + shownPath(settings.dataDirectory) +
                    ", which it cannot take the place of; stage it beside it, for example " +
                    example);
    case InstallStep::OtherFileSystem:
      return at(EX_CANTCREAT, staged,
                "is on another file system than " +
                    shownPath(splitPath(settings.dataDirectory).parent) +
                    ", so it cannot take the data directory's place in one step; push it to " +
                    example + " instead");
    case InstallStep::Listing:
      return at(EX_NOINPUT, staged, "cannot be read: " + systemErrorText(facts.error));
    case InstallStep::StrayEntry:
      return at(EX_DATAERR, staged,
                "holds " + shownPath(facts.entry) +
                    ", which is no part of a pair: a staged directory holds .key and records.bin "
                    "alone; remove " +
                    shownPath(inDirectory(staged, facts.entry)) +
                    " (a directory pushed onto an existing one lands inside it: remove the old one "
                    "first)");
    default:
      return {EX_SOFTWARE, shownPath(staged) + ": the install stopped at an unknown step"};
  }
}

OperatorError pairError(const std::string& staged, const InstallFacts& facts) {
  const std::string file = inDirectory(staged, facts.entry);
  const std::string keyPath = inDirectory(staged, kBusinessKeyFileName);
  switch (facts.step) {
    case InstallStep::FileMissing:
      return at(EX_NOINPUT, file,
                "there is no such file; a staged directory holds .key and records.bin, as "
                "business-provision stage makes it");
    case InstallStep::FileLink:
      return at(EX_NOINPUT, file,
                "is a symbolic link, which is not installed; put the file itself in its place");
    case InstallStep::KeyRefused:
      return keyFileError(keyPath, KeyFileFacts{facts.keyFacts, FileKind::Other});
    default:
      return recordFileError(file, keyPath, facts.keyId, facts.recordFacts, facts.records);
  }
}

std::string ownership(const InstallFacts& facts, std::string_view mode) {
  return "cannot be given owner " + std::to_string(facts.owner) + ":" +
         std::to_string(facts.group) + " and mode " + std::string(mode) + ": ";
}

std::string exchangeFailure(int error, const std::string& data) {
  switch (error) {
    case EINVAL:
      return "the file system cannot exchange two directories in one step";
    case EXDEV:
      return "it is on another mount than " + shownPath(data);
    default:
      return systemErrorText(error);
  }
}

}  // namespace

OperatorError installError(const std::string& stagedDirectory, const InstallSettings& settings,
                           const InstallFacts& facts) {
  const std::string& data = settings.dataDirectory;
  const std::string parent = splitPath(data).parent;
  const std::string file =
      facts.entry.empty() ? stagedDirectory : inDirectory(stagedDirectory, facts.entry);
  switch (facts.step) {
    case InstallStep::DataParent:
      return at(EX_OSFILE, parent,
                "cannot be opened and locked to install " + shownPath(data) +
                    " in it: " + systemErrorText(facts.error));
    case InstallStep::DataParentAccess:
    case InstallStep::StagedOwner:
    case InstallStep::StagedWritable:
    case InstallStep::StagedParent:
    case InstallStep::FileOwner:
    case InstallStep::FileWritable:
    case InstallStep::FileLinks:
      return accessError(stagedDirectory, settings, facts);
    case InstallStep::DataType:
      return at(EX_CANTCREAT, data,
                "is " + typeName(facts.type) +
                    ", not a directory; only a directory, or nothing, is replaced by a staged "
                    "pair: move it away");
    case InstallStep::FileMissing:
    case InstallStep::FileLink:
    case InstallStep::KeyRefused:
    case InstallStep::StoreRefused:
      return pairError(stagedDirectory, facts);
    case InstallStep::SetOwnership:
      return at(facts.error == EPERM ? EX_NOPERM : EX_OSERR, file,
                ownership(facts, facts.entry.empty() ? "0700" : "0600") +
                    systemErrorText(facts.error) + std::string(kUnchanged) +
                    (facts.error == EPERM ? "; run business-install as root" : ""));
    case InstallStep::Label:
      return at(EX_OSERR, stagedDirectory,
                "cannot be labelled as file_contexts says: " + systemErrorText(facts.error) +
                    std::string(kUnchanged));
    case InstallStep::Sync:
      return at(EX_IOERR, file,
                "syncing it failed: " + systemErrorText(facts.error) + std::string(kUnchanged));
    case InstallStep::Replaced:
      return at(EX_TEMPFAIL, file,
                std::string(facts.entry.empty() ? "was replaced by another directory"
                                                : "was replaced by another file") +
                    " while it was checked" + std::string(kUnchanged) +
                    "; run business-install again");
    case InstallStep::Exchange:
      return at(EX_OSERR, stagedDirectory,
                "cannot take the place of " + shownPath(data) + ": " +
                    exchangeFailure(facts.error, data) + std::string(kUnchanged));
    case InstallStep::SyncParent:
      return at(EX_IOERR, data,
                "holds the new pair, but syncing " + shownPath(parent) +
                    " failed: " + systemErrorText(facts.error) +
                    "; the change may not survive a power cut: run sync");
    default:
      return stagedDirectoryError(stagedDirectory, settings, facts);
  }
}

std::string installedLine(const std::string& stagedDirectory, const InstallSettings& settings,
                          const InstallFacts& facts) {
  const std::string staged = shownPath(stagedDirectory);
  const std::string data = shownPath(settings.dataDirectory);
  std::string line = "installed " + staged + " as " + data + ": " +
                     std::to_string(facts.activeRecords) +
                     (facts.activeRecords == 1 ? " active record" : " active records") +
                     ", business key ID " + facts.keyId;
  if (facts.firstInstall) {
    line += "; there was no " + data + " before, so there is nothing to go back to";
  } else {
    line += "; what " + data + " held before is now in " + staged + ": business-install " + staged +
            " again puts it back";
  }
  return line;
}

}  // namespace business
