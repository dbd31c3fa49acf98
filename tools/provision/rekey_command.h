#pragma once

// rekey: the records of a store sealed again under a new business key, into a new key file and
// a new store, checked to give the same report before the run says it succeeded.

#include "tools/provision/commands.h"

namespace business {

// rekey takes the operands OLDKEY NEWKEY RECORDS NEWRECORDS. It loads RECORDS under OLDKEY as
// the inspector does, creates NEWKEY, seals the same 128 records under its key into NEWRECORDS
// and inspects the new pair, which must report exactly what the old one does. NEWKEY and
// NEWRECORDS must be new paths. A run that fails after it created a file removes what it
// created; the inputs are only read.
CommandResult rekey(const CommandInput& input);

}  // namespace business
