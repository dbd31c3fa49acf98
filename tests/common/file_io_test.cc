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

// The cut is at the last slash: "a/b/c" gives "a/b", and "dir/" gives "dir" because the trailing
// slash is not dropped first. A path without a slash gives ".", and one with nothing but slashes
// before its name gives "/".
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
  // The first number is printed in decimal, the second as eight lower-case hex digits padded with
  // zeros, so 0x0000000a becomes "0000000a".
  EXPECT_EQ(temporaryPathFor("/data/.business/.key", 4321, 0x5e07a1c3),
            "/data/.business/.key.tmp.4321.5e07a1c3");
  EXPECT_EQ(temporaryPathFor("key", 1, 0x0000000a), "key.tmp.1.0000000a");
}

// A match needs the exact target name, ".tmp.", at least one decimal digit, a dot and exactly
// eight lower-case hex digits with nothing after them. Looser matching would take unrelated files
// for leftovers.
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
  // Ties the two functions together: changing the name format in only one of them fails here.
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
  // Both bounds are inclusive: a 10-byte file passes with minimum and maximum 10.
  const FileOpenFacts opened = openRegularFileForReading(FileAt::path(file), 10, 10, fd);
  EXPECT_FALSE(opened.failed());
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(opened.status.st_size, 10);

  // A refusal at Open expects an errno but zero type and size; one at TypeOrSize expects error 0
  // and what was found.
  struct Case {
    std::string name;
    std::size_t minSize, maxSize;
    FileOpenStep step;
    int error;
    std::uint32_t type;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"f", 11, 20, FileOpenStep::TypeOrSize, 0, S_IFREG, 10},
      {"f", 1, 9, FileOpenStep::TypeOrSize, 0, S_IFREG, 10},
      {".", 0, 1 << 20, FileOpenStep::TypeOrSize, 0, S_IFDIR, 0},
      // A FIFO with no writer would block a plain open forever.
      {"fifo", 0, 10, FileOpenStep::TypeOrSize, 0, S_IFIFO, 0},
      {"link", 0, 10, FileOpenStep::Open, ELOOP, 0, 0},
      {"none", 0, 10, FileOpenStep::Open, ENOENT, 0, 0},
  };
  // Must stay open through the loop, since the second form of each case names its file relative to
  // this descriptor.
  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  for (const Case& c : cases) {
    // The same file by its path and as the entry of its directory.
    for (const FileAt& at : {FileAt::path(dir.file(c.name)), FileAt{directory.get(), c.name}}) {
      SCOPED_TRACE(at.name);
      UniqueFd refused;
      const FileOpenFacts facts = openRegularFileForReading(at, c.minSize, c.maxSize, refused);
      EXPECT_EQ(facts.step, c.step);
      EXPECT_EQ(facts.file.error, c.error);
      EXPECT_EQ(facts.file.type, c.type);
      // A directory's size depends on the file system, so the table's 0 for it is not compared.
      if (c.type != S_IFDIR) {
        EXPECT_EQ(facts.file.size, c.size);
      }
      EXPECT_FALSE(refused.valid());
    }
  }
}

TEST(FileIoTest, ReadFullyStopsAtTheEndOfTheFile) {
  TempDir dir;
  testing::writeFile(dir.file("f"), Bytes{1, 2, 3});
  UniqueFd fd(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
  Bytes three(3);
  ASSERT_TRUE(readFully(fd.get(), three));
  EXPECT_EQ(three, (Bytes{1, 2, 3}));
  // A second open starts again at offset 0, so the failure comes from asking for 4 bytes of a
  // 3-byte file.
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
    // Set after the open, so only the destructor runs before the check.
    errno = EXDEV;
  }
  // Checked before fcntl, which overwrites errno with EBADF when the descriptor is closed.
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace business
