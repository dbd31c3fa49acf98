// ensureStandardDescriptors fills exactly the closed descriptors 0 to 2, and says when it could
// not.

#include "common/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/support/fault_injection.h"
#include "tests/support/process.h"

namespace business {
namespace {

using testing::Call;
using testing::runInChild;

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// The device and inode pair identifies the file, and st_rdev also compares which device a device
// node stands for.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// What the child found wrong, as its exit status; 0 when everything held.
enum Finding {
  kAllHeld = 0,
  kReportedFailure,
  kStillClosed,
  kNotDevNull,
  kWritable,
  kOpenOneChanged,
  kNextOpenTookAStandardNumber,
  kReportedSuccess,
  kStrayDescriptorLeftOpen,
  kFilledAnyway,
};

TEST(EnsureStandardDescriptorsTest, FillsExactlyTheClosedOnesWithUnwritableDevNull) {
  struct stat devNull {};
  ASSERT_EQ(::stat("/dev/null", &devNull), 0);
  const std::vector<std::vector<int>> kClosedSets = {{}, {0}, {1}, {2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : kClosedSets) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    const auto result = runInChild([&]() -> int {
      // Descriptors the test keeps open are pipes, so that they cannot pass for /dev/null.
      int ends[2];
      // Status 100 lies outside Finding, so a failed setup cannot be mistaken for a result.
      if (::pipe(ends) != 0) return 100;
      struct stat before[3] = {};
      for (int fd = 0; fd < 3; ++fd) {
        ::dup2(fd == 0 ? ends[0] : ends[1], fd);
        ::fstat(fd, &before[fd]);
      }
      ::close(ends[0]);
      ::close(ends[1]);
      for (int fd : closed) ::close(fd);

      if (!ensureStandardDescriptors()) return kReportedFailure;
      for (int fd = 0; fd < 3; ++fd) {
        struct stat now {};
        if (!isOpen(fd) || ::fstat(fd, &now) != 0) return kStillClosed;
        const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
        if (!wasClosed) {
          if (!sameFile(now, before[fd])) return kOpenOneChanged;
          continue;
        }
        if (!sameFile(now, devNull)) return kNotDevNull;
        // A stream that was closed stays unusable for output, as it was.
        if (::write(fd, "x", 1) != -1 || errno != EBADF) return kWritable;
      }
      // open returns the lowest free number, so anything from 0 to 2 means a gap was left. A
      // failed open gives -1 and is reported the same way.
      const int next = ::open("/dev/null", O_RDONLY);
      return next > 2 ? kAllHeld : kNextOpenTookAStandardNumber;
    });
    EXPECT_EQ(result.status, kAllHeld);
  }
}

TEST(EnsureStandardDescriptorsTest, ReportsADescriptorItCouldNotFill) {
  const struct {
    const char* name;
    testing::Fault fault;
  } kCases[] = {
      {"/dev/null cannot be opened", {Call::Open, 1, -1, ENOENT}},
      // The open "succeeds" with another number, which is closed again.
      {"the open hands out another number", {Call::Open, 1, 9, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto result = runInChild([&]() -> int {
      // Descriptor 9 has to be really open, because the injected open merely returns the number 9.
      // Only then does isOpen(9) show whether the function closed what it was handed.
      if (::dup2(1, 9) != 9) return 100;
      ::close(2);
      testing::FaultPlan plan;
      plan.fail(c.fault);
      if (ensureStandardDescriptors()) return kReportedSuccess;
      // In the ENOENT case nobody is asked to close 9, so it rightly stays open and is not
      // checked.
      if (c.fault.result == 9 && isOpen(9)) return kStrayDescriptorLeftOpen;
      return isOpen(2) ? kFilledAnyway : kAllHeld;
    });
    EXPECT_EQ(result.status, kAllHeld);
  }
}

}  // namespace
}  // namespace business
