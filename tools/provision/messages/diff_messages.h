#pragma once

// The lines of a seal's change summary and of its generation warnings and refusals.

#include <string>
#include <vector>

#include "tools/provision/store/store_diff.h"

namespace business {

// slotChangeLine is the line that reports |change|:
//   changed slot 9 (svc): nativePath, environment; generation 3 -> 4
//   moved slot 1 -> slot 20 (svc)
//   added slot 3 (push)
std::string slotChangeLine(const SlotChange& change);

// generationIssueLine says what is wrong with the generation of |issue|'s record:
//   slot 4 (svc): generation goes down from 7 to 3
//   slot 9 (svc): changed but its generation stays 3; raise it so that devices see a new record
std::string generationIssueLine(const GenerationIssue& issue);

// generationRefusal is the one line that refuses every issue of |issues| and every active
// record of |removed| (not both empty) for a manifest named |manifestName|, as
// --strict-generations asks, with what to do about each; a record at the highest generation,
// which cannot rise, gets what to do instead:
//   m.json: --strict-generations refuses generations that do not rise: slot 4 (svc): generation
//   goes down from 7 to 3; slot 9 (old): active at generation 2, and the manifest leaves it out;
//   raise the generation of slot 4 above the store's, ...; to remove slot 9, name it with
//   "active": false and a generation above the store's, ...
std::string generationRefusal(const std::string& manifestName,
                              const std::vector<GenerationIssue>& issues,
                              const std::vector<RemovedRecord>& removed);

}  // namespace business
