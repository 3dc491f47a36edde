// The real Linux file layer, for what the channels tests do not reach through
// a channel.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

// Runs the file layer against real temporary directories, device files and a pipe, and checks its
// answers against what the kernel itself reports. Each test builds its own directory or
// descriptors, so none depends on another's leftovers. Handles that a test opens pass through the
// layer's calls and are closed by that test, while failures come back as values to compare.
FileSystem& Linux() { return *LinuxFileSystem(); }

TEST(LinuxFiles, StatTellsWhatANameIs) {
  TempDir dir;
  WriteFileBytes(dir / "f", "abc");
  // Set outright, because the mode a new file gets depends on the umask of whoever runs the tests.
  chmod((dir / "f").c_str(), 0640);
  std::filesystem::create_directory(dir / "d");
  // The relative target is resolved from the link's own directory, so the link leads to the f
  // beside it.
  std::filesystem::create_symlink("f", dir / "link");

  FileFacts f = Linux().Stat((dir / "f").string());
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  EXPECT_TRUE(f.exists());
  EXPECT_TRUE(f.regular);
  EXPECT_EQ(f.permissions, 0640u);
  EXPECT_EQ(f.size, 3u);
  EXPECT_EQ(f.device, st.st_dev);
  EXPECT_EQ(f.inode, st.st_ino);

  EXPECT_TRUE(Linux().Stat((dir / "d").string()).directory);
  // By default a link is followed, so the answer carries f's inode; the false below asks about the
  // link itself.
  EXPECT_EQ(Linux().Stat((dir / "link").string()).inode, st.st_ino);
  FileFacts link = Linux().Stat((dir / "link").string(), false);
  EXPECT_TRUE(link.symbolicLink);
  EXPECT_FALSE(link.regular);
  EXPECT_EQ(Linux().Stat((dir / "none").string()).failure, FileFailure::FileNotFound);
  EXPECT_EQ(Linux().Stat((dir / "none/x").string()).failure, FileFailure::PathNotFound);
  // Here the parent exists but is a regular file, which must sort like the absent parent above.
  EXPECT_EQ(Linux().Stat((dir / "f/x").string()).failure, FileFailure::PathNotFound);
}

TEST(LinuxFiles, NamesAreExchangedOrReplacedInOneStep) {
  TempDir dir;
  WriteFileBytes(dir / "a", "A");
  WriteFileBytes(dir / "b", "B");
  std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  EXPECT_EQ(Linux().Exchange(a, b), FileFailure::None);
  EXPECT_EQ(ReadFileBytes(dir / "a"), "B");
  EXPECT_EQ(ReadFileBytes(dir / "b"), "A");
  // With c missing nothing may move: a still holds B, and the Replace below carries that B onto b
  // and removes the name a.
  EXPECT_EQ(Linux().Exchange(a, c), FileFailure::FileNotFound);
  EXPECT_EQ(Linux().Replace(a, b), FileFailure::None);
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(ReadFileBytes(dir / "b"), "B");
}

TEST(LinuxFiles, ANewFileIsNeverOneThatIsThereAndIsItsOwnersWhateverTheUmask) {
  TempDir dir;
  WriteFileBytes(dir / "there", "kept");
  WriteFileBytes(dir / "target", "target");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  // The link counts as taken although its target is another name; following it would put the new
  // file's bytes at risk of landing in target.
  for (const char* name : {"there", "link"})
    EXPECT_EQ(Linux().CreateNew((dir / name).string()).failure, FileFailure::AlreadyExists) << name;
  EXPECT_EQ(ReadFileBytes(dir / "target"), "target");

  // A umask of 0277 leaves only 0500 of any mode: 0600 becomes 0400, and so does 0666, to which
  // Create must add the owner's 0600. The umask belongs to the whole process, so it is put back
  // before any ASSERT can leave the test.
  mode_t saved = umask(0277);
  OpenResult fresh = Linux().CreateNew((dir / "fresh").string());
  OpenResult made = Linux().Create((dir / "made").string());
  umask(saved);
  ASSERT_EQ(fresh.failure, FileFailure::None);
  ASSERT_EQ(made.failure, FileFailure::None);
  EXPECT_EQ(Linux().Write(fresh.handle, "x", 1).count, 1u);  // open for writing whatever the bits
  EXPECT_EQ(Linux().Describe(fresh.handle).permissions, 0400u);  // 0600 less the umask
  EXPECT_EQ(Linux().Describe(made.handle).permissions, 0600u);  // 0666 less the umask, and the owner's
  Linux().Close(fresh.handle);
  Linux().Close(made.handle);
}

TEST(LinuxFiles, OneLockPerDirectoryWhileItsHandleIsOpen) {
  TempDir dir;
  OpenResult first = Linux().LockDirectory(dir.path().string(), false);
  ASSERT_EQ(first.failure, FileFailure::None);
  // Both attempts come from one process, so the lock must belong to the open handle; a POSIX
  // record lock, owned by the process, would be granted twice.
  EXPECT_EQ(Linux().LockDirectory(dir.path().string(), false).failure, FileFailure::SharingViolation);
  Linux().Close(first.handle);
  OpenResult again = Linux().LockDirectory(dir.path().string(), false);
  EXPECT_EQ(again.failure, FileFailure::None);
  Linux().Close(again.handle);
}

TEST(LinuxFiles, HandlesAreNotInheritedAndCreateKeepsAnExistingFile) {
  TempDir dir;
  WriteFileBytes(dir / "old", "content");
  OpenResult opened = Linux().Open((dir / "old").string(), Access::ReadWrite);
  OpenResult created = Linux().Create((dir / "old").string());
  OpenResult fresh = Linux().Create((dir / "new").string());
  for (const OpenResult& r : {opened, created, fresh}) {
    ASSERT_EQ(r.failure, FileFailure::None);
    // Without this flag a program started by exec would keep the file open.
    EXPECT_TRUE(fcntl(r.handle, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(Linux().Close(r.handle), FileFailure::None);
  }
  // Create opened this file without truncating it.
  EXPECT_EQ(ReadFileBytes(dir / "old"), "content");
  EXPECT_TRUE(std::filesystem::exists(dir / "new"));
}

TEST(LinuxFiles, ConditionsOfTheSystemAreSorted) {
  TempDir dir;
  std::filesystem::create_directory(dir / "d");
  // Linux lets a directory be opened for reading, so a bare open would not produce this failure.
  EXPECT_EQ(Linux().Open((dir / "d").string(), Access::Read).failure, FileFailure::AccessDenied);
  EXPECT_EQ(Linux().Open((dir / "x").string(), Access::Read).failure, FileFailure::FileNotFound);
  EXPECT_EQ(Linux().Open((dir / "no/x").string(), Access::Read).failure,
            FileFailure::PathNotFound);
  EXPECT_EQ(Linux().Create((dir / "no/x").string()).failure, FileFailure::PathNotFound);
  // 300 bytes exceed the 255 that Linux file systems commonly allow for one name.
  EXPECT_EQ(Linux().Open((dir / std::string(300, 'n')).string(), Access::Read).failure,
            FileFailure::NameTooLong);

  // This device opens normally and fails every write with ENOSPC, so a full disk is met without
  // filling one.
  OpenResult full = Linux().Open("/dev/full", Access::Write);
  ASSERT_EQ(full.failure, FileFailure::None);
  TransferResult w = Linux().Write(full.handle, "abc", 3);
  EXPECT_EQ(w.failure, FileFailure::DiskFull);
  EXPECT_EQ(w.count, 0u);
  FileFacts facts = Linux().Describe(full.handle);
  EXPECT_TRUE(facts.charDevice);
  EXPECT_FALSE(facts.terminal);
  Linux().Close(full.handle);
}

TEST(LinuxFiles, ReadFillsTheBufferFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "ab", 2), 2);
  ASSERT_EQ(::write(fds[1], "cd", 2), 2);
  ::close(fds[1]);
  char buf[8];
  // The write end is already closed, so a read wanting all 8 bytes meets the end of the pipe after
  // 4 instead of waiting for more.
  TransferResult r = Linux().Read(fds[0], buf, sizeof buf);
  EXPECT_EQ(r.failure, FileFailure::None);
  EXPECT_EQ(std::string(buf, r.count), "abcd");
  // End of file is a count of zero.
  EXPECT_EQ(Linux().Read(fds[0], buf, sizeof buf).count, 0u);
  ::close(fds[0]);
}

TEST(LinuxFiles, SyncAndPermissionsOnAHandle) {
  TempDir dir;
  OpenResult r = Linux().Create((dir / "t").string());
  ASSERT_EQ(r.failure, FileFailure::None);
  // Changing the mode of an open file ignores the umask, so exactly 0604 must come back through
  // the path.
  EXPECT_EQ(Linux().SetPermissions(r.handle, 0604), FileFailure::None);
  EXPECT_EQ(Linux().SyncData(r.handle), FileFailure::None);
  EXPECT_EQ(Linux().Stat((dir / "t").string()).permissions, 0604u);
  Linux().Close(r.handle);
  // A device has nothing to bring to stable storage.
  OpenResult null = Linux().Open("/dev/null", Access::Write);
  EXPECT_EQ(Linux().SyncData(null.handle), FileFailure::None);
  Linux().Close(null.handle);
}

}  // namespace
}  // namespace fz::testing
