// The installer's checks: a staged directory that the input describes (install_inputs.h),
// installed in-process with installPair, as business-install runs it, into an install directory
// that may hold a live pair, a kept pair, what a killed run left and a damaged lock file, with a
// fault at one of the installer's calls perhaps. The property: the install either refused, and
// the install directory is as it was (bar the lock file an install makes and the leftovers it
// clears), or it made the staged bytes the live pair, which the inspector then loads through the
// data directory, giving the report that inspecting the staged files gives and the pair the
// installer named. Without a fault, it installs exactly when the staged key file and store are
// regular files the inspector accepts and nothing else stands in the way, and refuses for the
// first thing that does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "common/unique_fd.h"
#include "container/deployment_record.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/install_inputs.h"
#include "inspect/inspection.h"
#include "installer/install.h"
#include "installer/install_messages.h"
#include "installer/pair_copy.h"
#include "keystore/business_key_id.h"
#include "records/record_file.h"
#include "tests/installer/tree_state.h"

using namespace business;
using business::fuzzing::require;
using business::fuzzing::StagedPlace;
using Tree = std::map<std::string, testing::FileState>;

namespace {

// The staged file |name| as the input made it: the last entry of that name.
const fuzzing::StagedEntry* stagedEntry(const fuzzing::InstallInput& input, const char* name) {
  const fuzzing::StagedEntry* found = nullptr;
  for (const fuzzing::StagedEntry& entry : input.entries) {
    if (entry.name == name) found = &entry;
  }
  return found;
}

bool readable(const fuzzing::StagedEntry* entry) {
  return entry != nullptr && entry->kind == fuzzing::EntryKind::Regular &&
         entry->sparseSize <= static_cast<off_t>(kDeploymentMaxFileSize) &&
         (!entry->contents || entry->contents->size() <= kDeploymentMaxFileSize);
}

// What the install must do when no fault strikes: install (perhaps finding the pair live
// already), or refuse at |step|. Its order is the order of the installer's checks.
struct Expected {
  bool installs = false;
  bool alreadyLive = false;
  InstallStep step = InstallStep::None;
};

Expected expectedOf(const fuzzing::InstallInput& input, const InspectionResult* reference,
                    const PairBytes& staged) {
  using fuzzing::Damage;
  using fuzzing::PairsBefore;
  const bool live = input.pairs == PairsBefore::Live || input.pairs == PairsBefore::LiveAndKept;
  const bool kept = input.pairs == PairsBefore::LiveAndKept;
  // A `current` that names no pair still makes the data directory lead somewhere.
  const bool linksAsMade = input.damage != Damage::CurrentNamesNoPair;
  const auto refused = [](InstallStep step) { return Expected{false, false, step}; };
  // Another user is told the command to use before anything else is looked at; the install
  // directory's status tells it, unless the directory is a link, which the open refuses later.
  if (input.otherOwner && input.damage != Damage::InstallIsALink) {
    return refused(InstallStep::WrongUser);
  }
  switch (input.place) {
    case StagedPlace::Missing:
      return refused(InstallStep::StagedOpen);
    case StagedPlace::RegularFile:
    case StagedPlace::Fifo:
      return refused(InstallStep::StagedType);
    case StagedPlace::Data:
    case StagedPlace::Current:
      return refused(live || !linksAsMade ? InstallStep::StagedIsData : InstallStep::StagedOpen);
    case StagedPlace::LivePair:
      if (!live) return refused(InstallStep::StagedOpen);
      if (linksAsMade) return refused(InstallStep::StagedIsData);
      break;
    case StagedPlace::DataParent:
      return refused(InstallStep::StagedIsParent);
    case StagedPlace::KeptPair:
      if (!kept) return refused(InstallStep::StagedOpen);
      break;
    default:
      break;
  }
  if (input.damage == Damage::InstallIsALink) return refused(InstallStep::InstallOpen);
  if (input.otherOwner) return refused(InstallStep::WrongUser);
  if (input.lock == fuzzing::LockShape::Directory) return refused(InstallStep::Lock);
  if (input.lock != fuzzing::LockShape::AsMade) return refused(InstallStep::LockFile);
  if (input.place == StagedPlace::Install || input.place == StagedPlace::KeptPair ||
      input.place == StagedPlace::LivePair || input.place == StagedPlace::Foreign) {
    return refused(InstallStep::StagedIsInstall);
  }
  if (input.damage != Damage::None) return refused(InstallStep::ReadLink);
  if (reference == nullptr) return refused(InstallStep::StagedFile);
  if (reference->status == kBusinessKeyUnavailable) return refused(InstallStep::KeyRefused);
  if (reference->status != kInspectionSucceeded) return refused(InstallStep::StoreRefused);
  const fuzzing::SealedPair& pair = fuzzing::sealedPair(input.live);
  if (live && staged.files[0] == pair.keyFile && staged.files[1] == pair.records) {
    return {true, true, InstallStep::None};
  }
  if (input.callOff) return refused(InstallStep::Cancelled);
  return {true, false, InstallStep::None};
}

std::string linkOf(const std::string& path) {
  char target[256];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// The part of |tree| in the install directory, by the path below it, or the part outside it.
Tree part(const Tree& tree, bool inInstall) {
  Tree found;
  for (const auto& [path, state] : tree) {
    const bool in = path == "install" || path.starts_with("install/");
    if (in == inInstall) {
      found.emplace(in ? path.substr(std::min<std::size_t>(path.size(), 8)) : path, state);
    }
  }
  return found;
}

// |tree| without the entry |name| of the install directory and what is under it.
Tree without(Tree tree, const std::string& name) {
  std::erase_if(tree, [&](const auto& entry) {
    return entry.first == name || entry.first.starts_with(name + "/");
  });
  return tree;
}

// Whether |name|, an entry of the install directory, is what a run leaves when it is stopped.
bool isLeftoverName(const std::string& name) {
  return name.starts_with("new-") || name.ends_with(".new") || name.starts_with("pair-");
}

// An install that refused: the install directory as it was, but for the lock file that an
// install makes before anything else (empty, the installer's, 0600) and the leftovers it clears.
bool unchangedByRefusal(const Tree& before, Tree after) {
  if (!before.contains("lock") && after.contains("lock")) {
    const testing::FileState& lock = after.at("lock");
    if (lock.mode != (S_IFREG | 0600) || lock.owner != ::geteuid() || !lock.contents.empty()) {
      return false;
    }
    after.erase("lock");
  }
  Tree cleared = before;
  for (const std::string& name : fuzzing::InstallScratch::leftoverNames()) {
    cleared = without(cleared, name);
  }
  return after == before || after == cleared;
}

// The tree's entries that tell what is live and kept: the links and the pairs they name.
Tree livePart(const Tree& install) {
  Tree found;
  for (const char* link : {"current", "previous"}) {
    const auto entry = install.find(link);
    if (entry == install.end()) continue;
    found.insert(*entry);
    const std::string target(entry->second.contents.begin(), entry->second.contents.end());
    for (const auto& [path, state] : install) {
      if (path == target || path.starts_with(target + "/")) found.emplace(path, state);
    }
  }
  return found;
}

struct Inspected {
  InspectionResult result;
  std::string keyId;
};

Inspected inspectData(const std::string& data) {
  Inspected inspected;
  const UniqueFd directory(::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) {
    inspected.result.status = kBusinessKeyUnavailable;
    return inspected;
  }
  inspected.result =
      inspectStore({directory.get(), kBusinessKeyFileName}, {directory.get(), kRecordFileName});
  BusinessKey key{};
  if (!loadBusinessKeyAt({directory.get(), kBusinessKeyFileName}, KeyCreation::Refused, key)
           .failed()) {
    inspected.keyId = businessKeyIdOf(key);
  }
  wipeBusinessKey(&key);
  return inspected;
}

std::size_t lineCount(const std::string& report) {
  return static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<fuzzing::InstallInput> parsed = fuzzing::parseInstallInput({data, size});
  if (!parsed) return 0;
  const fuzzing::InstallInput& input = *parsed;
  fuzzing::InstallScratch scratch;
  fuzzing::buildInstallTree(input, &scratch);

  // What inspecting the staged files gives, when the installer can read them at all.
  const std::string staged =
      input.place == StagedPlace::Staging ? scratch.install + "/staging" : scratch.staged;
  std::optional<InspectionResult> reference;
  PairBytes stagedBytes;
  if (readable(stagedEntry(input, kBusinessKeyFileName)) &&
      readable(stagedEntry(input, kRecordFileName))) {
    reference = inspectStore(FileAt::path(staged + "/" + kBusinessKeyFileName),
                             FileAt::path(staged + "/" + kRecordFileName));
    stagedBytes.files = {testing::readFile(staged + "/" + kBusinessKeyFileName),
                         testing::readFile(staged + "/" + kRecordFileName)};
  }
  const Expected expected = expectedOf(input, reference ? &*reference : nullptr, stagedBytes);
  const Tree before = testing::treeState(scratch.root.path());
  const Tree installBefore = part(before, true);
  const std::string currentBefore = linkOf(scratch.install + "/current");
  const std::string previousBefore = linkOf(scratch.install + "/previous");
  const Inspected liveBefore = inspectData(scratch.data);

  // No other process holds the lock: a wait would be a fault of the harness, called off at once.
  bool waited = false;
  InstallSettings settings{scratch.install, scratch.data,
                           [&waited](const std::string&) { waited = true; },
                           [&] { return !waited && !input.callOff; }};
  InstallFacts facts;
  bool done = false;
  bool struck = false;  // whether the fault was reached
  {
    testing::FaultPlan plan;
    if (input.fault) plan.fail(*input.fault);
    facts = installPair(scratch.operand, settings);
    done = !facts.failed();
    struck = input.fault && plan.count(input.fault->call) >= input.fault->occurrence;
  }
  require(!waited, "an install never waits for a lock that nobody holds");
  if (std::getenv("INSTALL_FUZZER_TRACE") != nullptr) {
    // Which way each input went, to see that the seeds reach installs and refusals.
    std::fprintf(stderr, "install_fuzzer: %s, step %d, fault %s\n",
                 done
                     ? (facts.outcome == InstallOutcome::AlreadyLive ? "live already" : "installed")
                     : "refused",
                 static_cast<int>(facts.step), struck ? "struck" : "none");
  }

  const Tree after = testing::treeState(scratch.root.path());
  const Tree installAfter = part(after, true);
  require(part(after, false) == part(before, false),
          "nothing outside the install directory changes");
  if (!struck) {
    require(done == expected.installs, "it installs exactly what the inspector accepts");
    if (!done) require(facts.step == expected.step, "it refuses for the first thing in the way");
  }
  const CommandWords words{InstallerCommand::Install, scratch.operand, "su owner business-install"};
  if (!done && facts.step != InstallStep::Cancelled) {
    const OperatorError error = installError(words, settings, facts);
    require(!error.message.empty() && error.message.find('\n') == std::string::npos &&
                error.status >= 64 && error.status <= 78,
            "a refusal is one line with a status of its own");
    // A call that failed is named by its own error, unless it failed the check of the copy,
    // which the loaders' words tell.
    require(!struck || facts.inCopy ||
                error.message.find(std::strerror(input.fault->error)) != std::string::npos,
            "a failed call is named by its own error");
  }

  if (!done && facts.step < InstallStep::SyncAfter) {
    // Refused: what the inspector reads is as it was.
    const Inspected liveAfter = inspectData(scratch.data);
    require(liveAfter.result.status == liveBefore.result.status &&
                liveAfter.result.report == liveBefore.result.report,
            "a refusal leaves the live pair live");
    if (!struck || input.fault->call != testing::Call::Unlinkat) {
      require(unchangedByRefusal(installBefore, installAfter),
              "a refusal leaves the install directory as it was");
      return 0;
    }
    // A removal that fails leaves a copy or a leftover, whole or in part, for the next run.
    require(livePart(installAfter) == livePart(installBefore),
            "a failed removal leaves the live and the kept pair and their links as they were");
    for (const Tree* tree : {&installAfter, &installBefore}) {
      const Tree& other = tree == &installAfter ? installBefore : installAfter;
      for (const auto& [path, state] : *tree) {
        if (other.contains(path) || path == "lock") continue;
        require(isLeftoverName(path.substr(0, path.find('/'))),
                "a failed removal changes nothing but what the next run clears");
      }
    }
    return 0;
  }

  // Installed, or found live already: the staged bytes are the live pair, which loads.
  require(reference && reference->status == kInspectionSucceeded,
          "only a pair that the inspector accepts goes live");
  const std::string name = pairNameOf(stagedBytes);
  const std::string current = linkOf(scratch.install + "/current");
  require(current == name, "current names the staged pair");
  const Inspected liveAfter = inspectData(scratch.data);
  require(liveAfter.result.status == kInspectionSucceeded &&
              liveAfter.result.report == reference->report,
          "the data directory gives the staged pair's report");
  require(testing::readFile(scratch.install + "/" + name + "/" + kBusinessKeyFileName) ==
                  stagedBytes.files[0] &&
              testing::readFile(scratch.install + "/" + name + "/" + kRecordFileName) ==
                  stagedBytes.files[1],
          "the live pair holds the staged bytes");
  if (!done) return 0;  // the new pair is live, but the install said it could not finish
  if (facts.outcome == InstallOutcome::AlreadyLive) {
    require(struck ? current == currentBefore : expected.alreadyLive,
            "only the live pair is found live");
    require(unchangedByRefusal(installBefore, installAfter), "a pair live already changes nothing");
  } else {
    require(struck || !expected.alreadyLive, "a pair live already is not installed again");
    const std::string previous = linkOf(scratch.install + "/previous");
    require(previous ==
                (currentBefore.empty() || currentBefore == name ? previousBefore : currentBefore),
            "previous names the pair that was live");
    require(installAfter.at(name).mode == (S_IFDIR | 0700) &&
                installAfter.at(name + "/" + kBusinessKeyFileName).mode == (S_IFREG | 0600) &&
                installAfter.at(name + "/" + kRecordFileName).mode == (S_IFREG | 0600),
            "the live pair is the installer's alone");
    for (const auto& [path, state] : installAfter) {
      const std::string top = path.substr(0, path.find('/'));
      require(!isLeftoverName(top) || top == current || top == previous,
              "an install leaves no pair that no link names, and no copy");
    }
  }
  if (!struck) {
    // The pair the installer named is the one the inspector loads.
    require(facts.live.name == name && facts.live.inspects &&
                facts.live.activeRecords == lineCount(liveAfter.result.report) - 1 &&
                facts.live.keyId == liveAfter.keyId,
            "the installer names the pair the inspector loads");
    const std::string line = doneLine(words, settings, facts);
    require(line.find(name) != std::string::npos && line.find(liveAfter.keyId) != std::string::npos,
            "the installer's line names the live pair and its key");
  }
  return 0;
}
