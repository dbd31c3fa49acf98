#pragma once

#include <string>

namespace business {

// restoreFileLabels sets the SELinux labels of |path| and of everything under it to the ones the
// device's file_contexts gives their paths, through the platform's restorecon. Off Android,
// where the programs are built and tested but no device policy applies, it does nothing and
// succeeds. False with errno on failure.
bool restoreFileLabels(const std::string& path);

}  // namespace business
