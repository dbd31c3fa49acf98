#pragma once

// Two directory entries swapped in one atomic step: how rollback exchanges `current` and
// `previous`, so that the inspector finds the one pair or the other at every moment.

#include <string>

namespace business {

// exchangeEntries swaps the entries |first| of the directory open as |firstParent| and |second|
// of |secondParent| (renameat2 with RENAME_EXCHANGE): a process that looks either name up finds
// the one or the other, never none and never a mixture. Both must exist, on one file system.
// Like the system call it makes, false with errno on failure, when nothing was swapped.
bool exchangeEntries(int firstParent, const std::string& first, int secondParent,
                     const std::string& second);

}  // namespace business
