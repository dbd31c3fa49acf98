// The file steps of common/: containing directories, temporary names and their leftovers,
// opening a regular file, reading to the end, and UniqueFd.

#include "common/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/test_util.h"

namespace business {
namespace {

using testing::TempDir;

TEST(FileIoTest, ContainingDirectory) {
  const struct {
    const char* path;
    const char* directory;
  } kCases[] = {
      {"/data/.business/.key", "/data/.business"},
      {"/key", "/"},
      {"key", "."},
      {"", "."},
      {"a/b/c", "a/b"},
      {"dir/", "dir"},
      {"//key", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(containingDirectory(c.path), c.directory);
  }
}

TEST(FileIoTest, TemporaryPathFormat) {
  EXPECT_EQ(temporaryPathFor("/data/.business/.key", 4321, 0x5e07a1c3),
            "/data/.business/.key.tmp.4321.5e07a1c3");
  EXPECT_EQ(temporaryPathFor("key", 1, 0x0000000a), "key.tmp.1.0000000a");
}

TEST(FileIoTest, LeftoverNamesAreOnlyTheTemporaryNamesOfTheTarget) {
  const struct {
    const char* name;
    bool leftover;
  } kCases[] = {
      {"records.bin.tmp.4321.5e07a1c3", true},
      {"records.bin.tmp.1.00000000", true},
      {"records.bin.tmp..5e07a1c3", false},
      {"records.bin.tmp.43x1.5e07a1c3", false},
      {"records.bin.tmp.4321.5E07A1C3", false},
      {"records.bin.tmp.4321.5e07a1c", false},
      {"records.bin.tmp.4321.5e07a1c3x", false},
      {"records.bin.tmp.4321", false},
      {"records.bin", false},
      {"xrecords.bin.tmp.4321.5e07a1c3", false},
      {".key.tmp.4321.5e07a1c3", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTemporaryNameOf(c.name, "records.bin"), c.leftover);
  }
  EXPECT_EQ(isTemporaryNameOf(temporaryPathFor("records.bin", 77, 0xdeadbeef), "records.bin"),
            true);
}

TEST(FileIoTest, OpenRegularFileChecksTypeSizeAndLinks) {
  TempDir dir;
  const std::string file = dir.file("f");
  testing::writeFile(file, Bytes(10, 1));
  ASSERT_EQ(::symlink(file.c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

  UniqueFd fd;
  struct stat status {};
  EXPECT_EQ(openRegularFileForReading(file, 10, 10, &fd, &status), FileOpenStatus::Opened);
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(status.st_size, 10);
  EXPECT_EQ(openRegularFileForReading(file, 11, 20, &fd, &status),
            FileOpenStatus::InvalidTypeOrSize);
  EXPECT_EQ(openRegularFileForReading(file, 1, 9, &fd, &status), FileOpenStatus::InvalidTypeOrSize);
  EXPECT_EQ(openRegularFileForReading(dir.path(), 0, 1 << 20, &fd, &status),
            FileOpenStatus::InvalidTypeOrSize);
  // A FIFO with no writer would block a plain open forever.
  EXPECT_EQ(openRegularFileForReading(dir.file("fifo"), 0, 10, &fd, &status),
            FileOpenStatus::InvalidTypeOrSize);
  EXPECT_EQ(openRegularFileForReading(dir.file("link"), 0, 10, &fd, &status),
            FileOpenStatus::OpenFailed);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(openRegularFileForReading(dir.file("none"), 0, 10, &fd, &status),
            FileOpenStatus::OpenFailed);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileIoTest, ReadFullyStopsAtTheEndOfTheFile) {
  TempDir dir;
  testing::writeFile(dir.file("f"), Bytes{1, 2, 3});
  UniqueFd fd(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
  Bytes three(3);
  ASSERT_TRUE(readFully(fd.get(), three));
  EXPECT_EQ(three, (Bytes{1, 2, 3}));
  UniqueFd again(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
  Bytes four(4);
  EXPECT_FALSE(readFully(again.get(), four));
}

TEST(UniqueFdTest, ClosesOnScopeExitAndKeepsErrno) {
  int raw = -1;
  {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = fd.get();
    ASSERT_GE(raw, 0);
    errno = EXDEV;
  }
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace business
