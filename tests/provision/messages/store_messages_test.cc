// The words of a dry run into a directory it may not write.

#include "tools/provision/messages/store_messages.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include <cerrno>

namespace business {
namespace {

// A dry run writes nothing, so its line says what a seal would meet, not what it did; root, who
// runs the suite here, is not refused by permissions, so the words are checked here too.
TEST(StoreMessagesTest, ADryRunIntoADirectoryItMayNotWriteSaysWhatASealWouldMeet) {
  const OperatorError locked = dryRunUnwritableError("locked/r.bin", EACCES);
  EXPECT_EQ(locked.status, EX_CANTCREAT);
  EXPECT_EQ(locked.message,
            "locked/r.bin: seal could not write it: this run may not create files in its "
            "directory locked (Permission denied); the dry run wrote nothing");
  EXPECT_EQ(dryRunUnwritableError("r.bin", EROFS).message,
            "r.bin: seal could not write it: this run may not create files in the current "
            "directory (Read-only file system); the dry run wrote nothing");
  EXPECT_EQ(locked.message.find("temporary"), std::string::npos);
}

}  // namespace
}  // namespace business
