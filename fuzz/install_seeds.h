#pragma once

// The seeds of the installer's fuzz target, which fuzz_seed_corpus writes out with the others.

#include <string>

namespace business::fuzzing {

// writeInstallSeeds writes the seeds of install_fuzzer (inputs as install_inputs.h reads them)
// into |directory|.
void writeInstallSeeds(const std::string& directory);

}  // namespace business::fuzzing
