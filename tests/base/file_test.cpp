/*
 * Exercises file::replace: the content is swapped in whole, the file mode is kept or forced, and
 * counting directory entries shows no temporary file is left. It also checks create_dirs, the
 * system error text that read_all reports, and the display form of paths.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "core/file.hpp"
#include "support/tempdir.hpp"

namespace vaxel {
namespace {

using test::file_mode;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(File, ReplaceCreatesAndOverwrites) {
  TempDir dir;
  auto p = dir / "f";
  ASSERT_TRUE(file::replace(p, "one", file::Mode::Keep));
  ASSERT_TRUE(file::replace(p, "two", file::Mode::Keep));
  EXPECT_EQ(read_file(p), "two");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
}

TEST(File, KeepModeKeepsExistingModeAndUsesUmaskForNew) {
  TempDir dir;
  mode_t old = ::umask(027);
  ASSERT_TRUE(file::replace(dir / "new", "x", file::Mode::Keep));
  ::umask(old);
  // A new file gets the default mode less the umask: 0666 with 027 masked off is 0640.
  EXPECT_EQ(file_mode(dir / "new"), 0640u);

  write_file(dir / "old", "x");
  ::chmod((dir / "old").c_str(), 0604);
  ASSERT_TRUE(file::replace(dir / "old", "y", file::Mode::Keep));
  // An existing file keeps its own mode; the umask plays no part.
  EXPECT_EQ(file_mode(dir / "old"), 0604u);
}

TEST(File, SecretModeEndsOwnerOnly) {
  TempDir dir;
  write_file(dir / "key", "x");
  ::chmod((dir / "key").c_str(), 0644);
  for (mode_t mask : {0000, 0022, 0277}) {
    mode_t old = ::umask(mask);
    ASSERT_TRUE(file::replace(dir / "key", "secret", file::Mode::Secret));
    ::umask(old);
    // Secret mode ends at 0600 even under umask 0277, which would otherwise leave only 0400.
    EXPECT_EQ(file_mode(dir / "key"), 0600u) << "umask " << mask;
  }
}

TEST(File, FailedReplaceLeavesTheOldFileIntact) {
  TempDir dir;
  auto p = dir / "config.json";
  write_file(p, "old content");
  // A file-size limit makes the write fail part-way, as a full disk would.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // The hard limit is kept, so the soft limit can be raised back afterwards without privilege.
  rlimit tiny{4, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &tiny);
  auto s = file::replace(p, "a much longer new content", file::Mode::Keep);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().plain(), "File too large (os error 27)");
  EXPECT_EQ(read_file(p), "old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary removed";
}

TEST(File, ReplaceInMissingDirectoryFails) {
  TempDir dir;
  auto s = file::replace(dir / "nope" / "f", "x", file::Mode::Keep);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().plain(), "No such file or directory (os error 2)");
}

TEST(File, CreateDirsMakesParentsAndAcceptsExisting) {
  TempDir dir;
  ASSERT_TRUE(file::create_dirs(dir / "a" / "b" / "c"));
  ASSERT_TRUE(file::create_dirs(dir / "a" / "b"));
  write_file(dir / "plain", "x");
  auto s = file::create_dirs(dir / "plain");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().plain(), "File exists (os error 17)");
  // A path below a regular file fails with ENOTDIR, not ENOENT.
  auto under = file::create_dirs(dir / "plain" / "sub");
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().plain(), "Not a directory (os error 20)");
}

TEST(File, ReadAllReportsTheSystemError) {
  TempDir dir;
  auto missing = file::read_all(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().plain(), "No such file or directory (os error 2)");
  auto directory = file::read_all(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().plain(), "Is a directory (os error 21)");
}

TEST(File, DisplayReplacesIllFormedBytes) {
  // The lone 0xFF byte is not valid UTF-8, so it comes back as the three-byte UTF-8 replacement
  // character.
  EXPECT_EQ(file::display(std::filesystem::path("/tmp/a\xff" "b")), "/tmp/a\xef\xbf\xbd" "b");
}

}  // namespace
}  // namespace vaxel
