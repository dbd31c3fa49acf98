#include "installer/file_labels.h"

#if defined(__ANDROID__)
#include <selinux/android.h>

#include <cstdlib>
#endif

namespace business {

bool restoreFileLabels(const std::string& path) {
#if defined(__ANDROID__)
  // file_contexts names absolute paths without links, which a relative operand is not.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const int restored = ::selinux_android_restorecon(real, SELINUX_ANDROID_RESTORECON_RECURSE);
  std::free(real);
  return restored == 0;
#else
  static_cast<void>(path);
  return true;
#endif
}

}  // namespace business
