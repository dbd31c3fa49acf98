#pragma once

// What the report reader's target reads against, and its seeds: two versions of a fleet's
// records, made as check makes them (the records' inspector output, read back as a version),
// and streams of DEVICE<TAB>LINE lines that reach each verdict.

#include <string>
#include <vector>

#include "tools/provision/fleet/fleet_versions.h"

namespace business::fuzzing {

// new.json: web 1, svc 8, push 3 (APK), cam 2; old.json: web 1, svc 7, gone 2, push 3. The
// first line of both is the same, so a report matches both versions for a line before they
// part.
const FleetVersions& reportVersions();

// The whole output of version |index|: its record lines and the completion marker.
std::vector<std::string> versionOutput(std::size_t index);

// Streams that reach every verdict, every kind of difference, every malformed line and every
// case of the stream alone; the last one holds all of their devices at once.
std::vector<std::string> reportSeeds();

}  // namespace business::fuzzing
