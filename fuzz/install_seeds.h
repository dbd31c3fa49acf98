#pragma once

#include <string>

namespace business::fuzzing {

// writeInstallSeeds writes the seeds of install_fuzzer (inputs as install_inputs.h reads them)
// into |directory|.
void writeInstallSeeds(const std::string& directory);

}  // namespace business::fuzzing
