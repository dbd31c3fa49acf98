#pragma once

#include <string>

namespace business {

// exchangeEntries swaps the entries |first| of the directory open as |firstParent| and |second|
// of |secondParent| in one atomic step (renameat2 with RENAME_EXCHANGE): a process that looks
// either name up finds the one directory or the other, never none and never a mixture. Both
// must exist, on one file system. False with errno on failure, when nothing was swapped.
bool exchangeEntries(int firstParent, const std::string& first, int secondParent,
                     const std::string& second);

}  // namespace business
