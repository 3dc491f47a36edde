// Opening channels on real files in a scratch directory, and with a file
// double failing chosen calls:
//   the open and create tables, real and injected
//   Binary retries with less access, creation, content kept, read-only files
//   numbers, files open already, record lengths and buffers, refused requests
//   named devices and character-device files
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "runtime/binary.h"
#include "runtime/channels.h"
#include "runtime/text_lines.h"
#include "tests/support/channel_bench.h"
#include "tests/support/other_user.h"
#include "tests/support/raised.h"

namespace fz::testing {
namespace {


void Open(const std::string& name, std::int16_t number, OpenMode mode,
          std::int16_t recordLength = kDefault) {
  OpenChannel(Text(name), number, recordLength, ModeWord(mode));
}

// Open failures that Linux produces on real files.
TEST(ChannelOpen, RealFailuresFollowTheOpenTable) {
  struct Case {
    const char* label;
    OpenMode mode;
    const char* name;
    int error;
  };
  // 53 means that the directory was found but the file was not, 76 that the path breaks before its
  // last name. The missing file is tried with Input alone, because Output and Binary create one.
  const Case cases[] = {
      {"missing file, Input", Input, "missing.txt", 53},
      {"missing directory, Input", Input, "nodir\\x.txt", 76},
      {"missing directory, Output", Output, "nodir\\x.txt", 76},
      {"missing directory, Binary", Binary, "nodir/x.txt", 76},
      {"file as a directory part", Input, "plain.txt\\x", 76},
      {"directory, Input", Input, "sub", 75},
      {"directory, Output", Output, "sub", 75},
      {"directory, Binary", Binary, "sub", 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelBench bench;
    bench.Put("plain.txt", "x");
    std::filesystem::create_directory(bench.dir / "sub");
    ExpectRunError(c.error, [&] { Open(c.name, 7, c.mode); });
    EXPECT_EQ(FindChannel(7), nullptr);
    EXPECT_FALSE(bench.Exists("missing.txt"));
  }
}

// Conditions a root process cannot meet on real files, injected at the open.
TEST(ChannelOpen, InjectedOpenFailuresFollowTheOpenTable) {
  using F = FileFailure;
  struct Case {
    const char* label;
    OpenMode mode;
    F failure;
    // Number of consecutive opens that fail. Binary tries ReadWrite, Write, then Read, so three
    // failures use up every try, and two leave the Read open to succeed.
    int times;
    int error;
    std::vector<Access> accesses;  // the opens tried, in order
  };
  // Denied and locked make Binary try again; too many files or an unknown unit ends it after one
  // open. The same failure can also differ by mode: too many files is 67 for Input and Output but
  // 75 for Binary.
  const Case cases[] = {
      {"Input denied", Input, F::AccessDenied, 1, 75, {Access::Read}},
      {"Input sharing violation", Input, F::SharingViolation, 1, 70, {Access::Read}},
      {"Output denied", Output, F::AccessDenied, 1, 75, {Access::Write}},
      {"Output sharing violation", Output, F::SharingViolation, 1, 70, {Access::Write}},
      {"Input too many files", Input, F::TooManyFiles, 1, 67, {Access::Read}},
      {"Output too many files", Output, F::TooManyFiles, 1, 67, {Access::Write}},
      {"Binary too many files", Binary, F::TooManyFiles, 1, 75, {Access::ReadWrite}},
      {"Input no memory", Input, F::NotEnoughMemory, 1, 53, {Access::Read}},
      {"Binary denied thrice", Binary, F::AccessDenied, 3, 75,
       {Access::ReadWrite, Access::Write, Access::Read}},
      {"Binary locked thrice", Binary, F::SharingViolation, 3, 70,
       {Access::ReadWrite, Access::Write, Access::Read}},
      {"Binary denied once: write access", Binary, F::AccessDenied, 1, 0,
       {Access::ReadWrite, Access::Write}},
      {"Binary denied twice: read access", Binary, F::AccessDenied, 2, 0,
       {Access::ReadWrite, Access::Write, Access::Read}},
      {"write-protected", Output, F::WriteProtected, 1, 70, {Access::Write}},
      {"I/O error", Input, F::IoError, 1, 57, {Access::Read}},
      {"unknown unit", Binary, F::UnknownUnit, 1, 68, {Access::ReadWrite}},
      {"name too long", Input, F::NameTooLong, 1, 64, {Access::Read}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelBench bench;
    bench.Put("data.txt", "old");
    bench.files.Fail(FileCall::Open).On("/data.txt").Times(c.times).With(c.failure);
    ExpectRunError(c.error, [&] { Open("data.txt", 3, c.mode); });
    EXPECT_EQ(bench.files.OpenAccesses(), c.accesses);
    EXPECT_EQ(FindChannel(3) != nullptr, c.error == 0);
    // Holds for the failed Output rows too: the file must not be cut before its open has
    // succeeded.
    EXPECT_EQ(bench.Get("data.txt"), "old");
  }
}

TEST(ChannelOpen, InjectedCreateFailuresFollowTheCreateTable) {
  using F = FileFailure;
  struct Case {
    OpenMode mode;
    FileCall call;  // Create, or the Open after the creation
    F failure;
    int error;
  };
  // A sharing violation gives 75 in the row where Binary creates the file and 70 in the row where
  // Output opens it afterwards. F::Other gives 67 for Output and 75 for Binary at either step.
  const Case cases[] = {
      {Output, FileCall::Create, F::DirectoryFull, 67},
      {Binary, FileCall::Create, F::DirectoryFull, 67},
      {Output, FileCall::Create, F::AccessDenied, 75},
      {Binary, FileCall::Create, F::SharingViolation, 75},
      {Output, FileCall::Create, F::FileNotFound, 53},
      {Output, FileCall::Create, F::Other, 67},
      {Binary, FileCall::Create, F::Other, 75},
      {Binary, FileCall::Create, F::WriteProtected, 70},
      {Output, FileCall::Open, F::FileNotFound, 53},
      {Output, FileCall::Open, F::AccessDenied, 75},
      {Output, FileCall::Open, F::SharingViolation, 70},
      {Output, FileCall::Open, F::Other, 67},
      {Binary, FileCall::Open, F::Other, 75},
      {Binary, FileCall::Open, F::FileNotFound, 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << ", call " << int(c.call)
                                      << ", " << FileFailureName(c.failure));
    ChannelBench bench;
    // The first open meets the missing file for real; the injection hits the next one.
    bench.files.Fail(c.call).On("/new.txt").Nth(c.call == FileCall::Open ? 2 : 1).With(c.failure);
    ExpectRunError(c.error, [&] { Open("new.txt", 4, c.mode); });
    EXPECT_EQ(FindChannel(4), nullptr);
  }
}

// Each repeated open goes through the whole table again.
TEST(ChannelOpen, BinaryRetriesMeetTheTableAnew) {
  struct Case {
    FileFailure second;
    int error;
  };
  for (const Case& c : {Case{FileFailure::TooManyFiles, 75}, Case{FileFailure::PathNotFound, 76},
                        Case{FileFailure::IoError, 57}}) {
    SCOPED_TRACE(FileFailureName(c.second));
    ChannelBench bench;
    bench.Put("data.txt", "old");
    // The first open, ReadWrite, is denied and makes Binary go on to Write, which meets c.second.
    // None of the three values asks for another try, so Read is never reached and the second
    // failure decides the error.
    bench.files.Fail(FileCall::Open).On("/data.txt").With(FileFailure::AccessDenied)
        .Fail(FileCall::Open).On("/data.txt").Nth(2).With(c.second);
    ExpectRunError(c.error, [&] { Open("data.txt", 3, Binary); });
    EXPECT_EQ(bench.files.OpenAccesses(), (std::vector<Access>{Access::ReadWrite, Access::Write}));
  }
  // A missing file met on the second try is created.
  ChannelBench bench;
  bench.files.Fail(FileCall::Open).On("/new.txt").With(FileFailure::AccessDenied);
  ExpectRunError(0, [&] { Open("new.txt", 3, Binary); });
  EXPECT_EQ(bench.files.Count(FileCall::Create), 1u);
  // ReadWrite is denied, Write finds no file, the file is created, and the open is repeated with
  // Write: the access reached so far is kept over the creation rather than started again at
  // ReadWrite.
  EXPECT_EQ(bench.files.OpenAccesses(), (std::vector<Access>{Access::ReadWrite, Access::Write, Access::Write}));
}

TEST(ChannelOpen, BinaryOpenAfterCreateDeniedRetriesWithLessAccess) {
  ChannelBench bench;
  bench.files.Fail(FileCall::Open).On("/new.txt").Nth(2).With(FileFailure::AccessDenied);
  ExpectRunError(0, [&] { Open("new.txt", 4, Binary); });
  // The first ReadWrite finds no file, the second follows the creation and is denied, and Write
  // then succeeds. The fallback therefore works on a newly created file as well.
  EXPECT_EQ(bench.files.OpenAccesses(),
            (std::vector<Access>{Access::ReadWrite, Access::ReadWrite, Access::Write}));
  EXPECT_TRUE(bench.Exists("new.txt"));
}

TEST(ChannelOpen, BinaryCreatesAMissingFileEmptyForReadingAndWriting) {
  ChannelBench bench;
  ExpectRunError(0, [&] { Open("TEMP.TMP", 2, Binary); });
  EXPECT_EQ(bench.Get("TEMP.TMP"), "");
  ExpectRunError(0, [&] { WriteBytes(2, 1, Text("abc")); });
  // ReadBytes takes the count first and the channel second. After "abc" the position is at the end
  // of the file, so the read gives an empty text instead of an error.
  EXPECT_EQ(ReadBytes(3, 2).view(), "");
  // Positions count from 1: writing one byte at 2 replaces the "b" and leaves the rest, giving
  // "aZc".
  ExpectRunError(0, [&] { WriteBytes(2, 2, Text("Z")); });
  CloseChannel({2});
  EXPECT_EQ(bench.Get("TEMP.TMP"), "aZc");
}

TEST(ChannelOpen, BinaryKeepsTheContentOfAnExistingFile) {
  ChannelBench bench;
  bench.Put("keep.bin", "12345");
  Open("keep.bin", 1, Binary);
  EXPECT_EQ(bench.Get("keep.bin"), "12345");
  EXPECT_EQ(ReadBytes(5, 1).view(), "12345");
  CloseChannel({1});
  EXPECT_EQ(bench.Get("keep.bin"), "12345");
}

// Root may write any file, so the read-only case runs in a child without privileges.
int InChildWithoutPrivileges(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && !DropToNobody()) _exit(100);
    // _exit skips the exit handlers and stdio buffers that the child inherited, which would
    // otherwise run or print a second time.
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(ChannelOpen, BinaryOnAReadOnlyFileFallsBackToReadAccess) {
  ChannelBench bench;
  bench.Put("ro.txt", "abc");
  // The unprivileged user has to enter the directory and read the file; with no write permission
  // for anyone, the ReadWrite and Write opens fail for real.
  chmod(bench.dir.path().c_str(), 0755);
  chmod(bench.Path("ro.txt").c_str(), 0444);
  if (std::string why = WhyNobodyCannot(R_OK, bench.Path("ro.txt")); !why.empty()) GTEST_SKIP() << why;
  int outcome = InChildWithoutPrivileges([&] {
    // The child's report stays out of the log. Captured instead, it would
    // leave the capture's file behind, since the child never collects it.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) return 4;
    Open("ro.txt", 1, Binary);
    if (ReadBytes(3, 1).view() != "abc") return 1;
    auto accesses = bench.files.OpenAccesses();
    if (accesses != std::vector<Access>{Access::ReadWrite, Access::Write, Access::Read}) return 2;
    return RaisedError([] { WriteBytes(1, 1, Text("X")); }) == RunError::PathFileAccessError ? 0 : 3;
  });
  EXPECT_EQ(outcome, 0) << "100: could not drop privileges, 1: read, 2: accesses, 3: write, 4: no /dev/null";
  EXPECT_EQ(bench.Get("ro.txt"), "abc");
}

TEST(ChannelOpen, NumbersOutsideOneTo255AreRefused) {
  for (std::int16_t number : {0, 256, -2}) {
    SCOPED_TRACE(number);
    ChannelBench bench;
    ExpectRunError(52, [&] { Open("x.txt", number, Output); });
    // Output would create the file, so its absence shows that the number is checked first.
    EXPECT_FALSE(bench.Exists("x.txt"));
  }
  ChannelBench bench;
  ExpectRunError(0, [&] { Open("a.txt", 1, Output); });
  ExpectRunError(0, [&] { Open("b.txt", 255, Output); });
}

TEST(ChannelOpen, AnOpenNumberRaisesFileAlreadyOpenAndLeavesItsChannelAlone) {
  ChannelBench bench;
  Open("a.txt", 1, Output);
  WriteLine(1, Text("keep"));
  Channel* before = FindChannel(1);
  ExpectRunError(55, [&] { Open("a.txt", 1, Output); });
  // other.txt does not exist, which for Input would be 53; getting 55 shows that the number is
  // checked before the file.
  ExpectRunError(55, [&] { Open("other.txt", 1, Input); });
  EXPECT_EQ(FindChannel(1), before);
  EXPECT_FALSE(bench.Exists("other.txt"));
  CloseChannel({1});
  EXPECT_EQ(bench.Get("a.txt"), "keep\r\n");
}

TEST(ChannelOpen, OutputOfAFileOpenElsewhereRaisesFileAlreadyOpenUnderAnySpelling) {
  ChannelBench bench;
  bench.Put("TEMP.DIR", "line\r\n");
  std::filesystem::create_directory(bench.dir / "sub");
  // A second directory entry for the same file: no comparison of names can match it to TEMP.DIR,
  // so the check has to go by the file's identity.
  std::filesystem::create_hard_link(bench.dir / "TEMP.DIR", bench.dir / "hard.lnk");
  Open("TEMP.DIR", 9, Input);
  // Input and Binary may hold a second handle on it.
  ExpectRunError(0, [&] { Open("temp.dir", 1, Binary); });
  EXPECT_EQ(ReadBytes(4, 1).view(), "line");
  for (const char* spelling : {"TEMP.DIR", "temp.dir", "sub\\..\\Temp.Dir", "hard.lnk"}) {
    SCOPED_TRACE(spelling);
    ExpectRunError(55, [&] { Open(spelling, 99, Output); });
    ExpectRunError(55, [&] { Open(spelling, 99, Append); });
  }
  // Channel 9 still reads its first line, so none of the eight refused opens cut the file.
  EXPECT_EQ(ReadLine(9).view(), "line");
  EXPECT_EQ(bench.Get("TEMP.DIR"), "line\r\n");
  CloseChannel({9});
  CloseChannel({1});
  ExpectRunError(0, [&] { Open("temp.dir", 99, Output); });
}

TEST(ChannelOpen, RecordLengthAndBufferSize) {
  struct Case {
    OpenMode mode;
    std::int16_t recordLength;
    int error;
    // Unused in the rows with an error. Without a given length Input and Output get 512 and Random
    // 128; a given 100 is taken as it is, and Binary has 1 even when 300 is given.
    std::uint16_t bufferSize;
  };
  const Case cases[] = {
      {Input, 0, 5, 0},        {Output, -5, 5, 0},     {Input, kDefault, 0, 512},
      {Output, kDefault, 0, 512}, {Random, kDefault, 0, 128}, {Input, 100, 0, 100},
      {Binary, kDefault, 0, 1}, {Binary, 300, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode) << " " << c.recordLength);
    ChannelBench bench;
    bench.Put("f.txt", "x");
    ExpectRunError(c.error, [&] { Open("f.txt", 5, c.mode, c.recordLength); });
    if (c.error == 0) {
      ASSERT_NE(FindChannel(5), nullptr);
      EXPECT_EQ(FindChannel(5)->bufferSize, c.bufferSize);
      EXPECT_EQ(FindChannel(5)->position, 0);
      EXPECT_TRUE(FindChannel(5)->moreData);
    }
  }
}

TEST(ChannelOpen, AccessOrSharingRequestsAreNotOffered) {
  // Each word carries a request besides its mode, in the second or third argument. Number 0 in the
  // second call would by itself raise 52, so 73 shows that the mode word is judged before the
  // number as well.
  for (std::uint16_t word : {ModeWord(Input, 1), ModeWord(Binary, 3), ModeWord(Output, 0, 4)}) {
    ChannelBench bench;
    bench.Put("f.txt", "x");
    ExpectRunError(73, [&] { OpenChannel(Text("f.txt"), 1, kDefault, word); });
    // Even before the name is looked at.
    ExpectRunError(73, [&] { OpenChannel(Text(""), 0, kDefault, word); });
  }
}

TEST(ChannelOpen, NamedDevices) {
  struct Case {
    const char* name;
    OpenMode mode;
    int error;
    DeviceCode device;
  };
  // 54 is a device opened in a mode it does not take, such as KYBD: for Output; 68 is a device
  // that is not available. The colon makes the name a device, so "SCRN" without it is an ordinary
  // file, and letter case does not matter.
  const Case cases[] = {
      {"scrn:", Output, 0, Scrn},   {"SCRN:", Random, 0, Scrn}, {"CONS:", Output, 0, Cons},
      {"KYBD:", Input, 0, Kybd},    {"KYBD:", Output, 54, NoDevice}, {"CONS:", Input, 54, NoDevice},
      {"SCRN:", Binary, 54, NoDevice}, {"PIPE:", Input, 68, NoDevice}, {"COM1:", Output, 68, NoDevice},
      {"com2:9600", Input, 68, NoDevice}, {"LPT1:", Output, 68, NoDevice}, {"LPT3:BIN", Output, 68, NoDevice},
      {"SCRN", Output, 0, NoDevice},  // a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelBench bench;
    ExpectRunError(c.error, [&] { Open(c.name, 3, c.mode); });
    if (c.error == 0) {
      ASSERT_NE(FindChannel(3), nullptr);
      EXPECT_EQ(FindChannel(3)->device, c.device);
      EXPECT_EQ(bench.Exists("SCRN"), c.device == NoDevice);
    } else {
      EXPECT_EQ(FindChannel(3), nullptr);
    }
  }
}

TEST(ChannelOpen, NamedDevicesUseTheStandardHandlesAndLeaveThemOpen) {
  ChannelBench bench;
  bench.Put("typed", "A\r\nB\r\n");
  int in = ::open(bench.Path("typed").c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(bench.Path("shown").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // The devices work on whatever handles the file layer calls standard, so two ordinary files can
  // stand in for keyboard and screen.
  bench.files.standardInput = in;
  bench.files.standardOutput = out;
  Open("KYBD:", 1, Input);
  Open("SCRN:", 2, Output);
  Open("CONS:", 3, Output);
  EXPECT_EQ(ReadLine(1).view(), "A");
  WriteLine(2, Text("s"));
  WriteLine(3, Text("c"));
  // SCRN: ends its line with byte 13 alone, CONS: with 13 and 10, and both lines are in the file
  // although neither channel is closed yet.
  EXPECT_EQ(bench.Get("shown"), "s\rc\r\n");  // nothing waits for the close
  CloseChannel({});
  // Succeeds only if CloseChannel left the handle open: the channels borrow the standard handles
  // and do not own them.
  EXPECT_EQ(::write(out, "!", 1), 1);
  EXPECT_EQ(bench.Get("shown"), "s\rc\r\n!");
  ::close(in);
  ::close(out);
}

TEST(ChannelOpen, ACharacterDeviceFileIsACharacterDeviceChannel) {
  ChannelBench bench;
  Open("/dev/null", 1, Output);
  Open("/DEV/NULL", 2, Input);
  Open("/dev/zero", 3, Append);
  ASSERT_NE(FindChannel(1), nullptr);
  EXPECT_TRUE(FindChannel(1)->charDevice);
  EXPECT_EQ(FindChannel(1)->bufferSize, 1);
  EXPECT_FALSE(FindChannel(1)->truncatePending);
  // The device field is set for names such as SCRN:. A device file reached through a path is
  // marked by charDevice instead, gets a one-byte buffer and has no cut pending.
  EXPECT_EQ(FindChannel(1)->device, NoDevice);
  EXPECT_EQ(FindChannel(2)->bufferSize, 1);
  EXPECT_EQ(FindChannel(3)->mode, Output);
  EXPECT_EQ(AtEndOfFile(2), -1);
  ExpectRunError(0, [&] { WriteLine(1, Text("gone")); });
}

TEST(ChannelOpen, AFailedSwitchToBinaryTransferRaisesDeviceIoError) {
  ChannelBench bench;
  bench.files.Fail(FileCall::SetBinaryTransfer).On("/dev/null").With(FileFailure::Other);
  ExpectRunError(57, [&] { Open("/dev/null", 1, Output); });
  EXPECT_EQ(FindChannel(1), nullptr);
  // The switch comes after the open has given a handle, so the failure path has to close it;
  // otherwise the handle would leak with no channel to reach it.
  EXPECT_EQ(bench.files.Count(FileCall::Close), 1u);
}

}  // namespace
}  // namespace fz::testing
