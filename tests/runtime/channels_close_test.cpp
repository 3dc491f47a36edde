/*
 * Closes channels under injected file failures and checks the error number raised, whether
 * FindChannel still finds the number, and which bytes reached the disk. ChannelBench supplies the
 * scratch directory and a file layer that counts calls and fails the ones it is told to. Failures
 * are armed after the opens, so they strike in the call under test. The run-error test instead
 * forks a child, since the error ends the process, and reads its files afterwards.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "runtime/binary.h"
#include "runtime/channels.h"
#include "runtime/copy_channels.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "tests/support/channel_bench.h"

namespace fz::testing {
namespace {

// A failed close still gives up the channel: its number is free, its handle was closed once, and
// its neighbour is untouched. The number raised depends on the file as well as the failure:
// F::Other at the close gives 75 for o.txt but 57 for /dev/null.
TEST(ChannelClose, FailuresWhileClosingDiscardTheChannel) {
  using F = FileFailure;
  struct Case {
    const char* label;
    const char* name;
    bool writeFirst;  // a line waits in the buffer
    FileCall call;
    F failure;        // None: a short write
    int error;
  };
  const Case cases[] = {
      {"flush refused", "o.txt", true, FileCall::Write, F::AccessDenied, 75},
      {"flush locked", "o.txt", true, FileCall::Write, F::SharingViolation, 70},
      {"flush meets an I/O error", "o.txt", true, FileCall::Write, F::IoError, 57},
      {"flush stores too little", "o.txt", true, FileCall::Write, F::None, 61},
      {"flush meets a full disk", "o.txt", true, FileCall::Write, F::DiskFull, 61},
      {"cut refused", "o.txt", false, FileCall::Truncate, F::Other, 75},
      {"close meets an I/O error", "o.txt", false, FileCall::Close, F::IoError, 57},
      {"close meets a full disk", "o.txt", true, FileCall::Close, F::DiskFull, 61},
      {"close refused", "o.txt", false, FileCall::Close, F::Other, 75},
      {"close write-protected", "o.txt", false, FileCall::Close, F::WriteProtected, 70},
      {"close refused on a device", "/dev/null", false, FileCall::Close, F::Other, 57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ChannelBench bench;
    // The three old bytes give the Output channel something to cut. In the "cut refused" row
    // nothing is written, yet the armed Truncate is met inside CloseChannel, so the cut waits for
    // the close.
    bench.Put("o.txt", "old");
    Open(c.name, 1, Output);
    Open("other.txt", 2, Output);
    if (c.writeFirst) WriteLine(1, Text("new"));
    const std::string file = std::string(c.name[0] == '/' ? "" : "/") + c.name;
    // The waiting line is "new" plus CR LF, five bytes. Storing two of them is not reported as a
    // failure, so the close has to notice the short count and raise 61 itself.
    if (c.failure == F::None) bench.files.Fail(c.call).On(file).Storing(2);
    else bench.files.Fail(c.call).On(file).With(c.failure);
    // Taken after both opens, so the check below counts the closes made by CloseChannel alone.
    // Exactly one more means that a failed flush does not skip the close and a failed close is not
    // tried again.
    std::size_t closes = bench.files.Count(FileCall::Close);
    ExpectRunError(c.error, [] { CloseChannel({1}); });
    EXPECT_EQ(FindChannel(1), nullptr);
    EXPECT_EQ(bench.files.Count(FileCall::Close), closes + 1);
    EXPECT_NE(FindChannel(2), nullptr);
    ExpectRunError(0, [] { CloseChannel({1}); });  // nothing left to close
  }
}

TEST(ChannelClose, AFailedWriteOutsideACloseLeavesTheChannelOpen) {
  ChannelBench bench;
  Open("o.txt", 1, Output);
  bench.files.Fail(FileCall::Write).On("/o.txt").With(FileFailure::AccessDenied);
  // With its line end the text is 602 bytes against a 512-byte buffer, so WriteLine has to write
  // in mid-statement. The failure strikes once, which lets the write at the close go through.
  ExpectRunError(75, [] { WriteLine(1, Text(std::string(600, 'a'))); });
  ASSERT_NE(FindChannel(1), nullptr);
  // The full block that waited is written at the close; the rest of the
  // abandoned statement never reached the buffer.
  CloseChannel({1});
  EXPECT_EQ(bench.Get("o.txt"), std::string(512, 'a'));
}

// Every statement on a device ends with its flush, so what a failed one left
// in the buffer is not written again at the close.
TEST(ChannelClose, ACharacterDeviceIsNotFlushedAtItsClose) {
  ChannelBench bench;
  Open("/dev/null", 1, Output);
  ASSERT_TRUE(FindChannel(1)->charDevice);
  bench.files.Fail(FileCall::Write).On("/dev/null").Times(2).With(FileFailure::IoError);
  ExpectRunError(57, [] { WriteLine(1, Text("ab")); });
  ASSERT_NE(FindChannel(1), nullptr);
  std::size_t writes = bench.files.Count(FileCall::Write);
  ExpectRunError(0, [] { CloseChannel({1}); });
  EXPECT_EQ(FindChannel(1), nullptr);
  EXPECT_EQ(bench.files.Count(FileCall::Write), writes);
}

TEST(ChannelClose, CloseAllGoesOnWithTheChannelsLeftAfterAFailure) {
  ChannelBench bench;
  Open("a.txt", 1, Output);
  Open("b.txt", 2, Output);
  WriteLine(1, Text("a"));
  WriteLine(2, Text("b"));
  bench.files.Fail(FileCall::Write).On("/a.txt").With(FileFailure::IoError);
  // The first error ends the call: channel 1 is discarded with its unwritten "a", while channel 2
  // keeps its buffer. A caller that wants everything closed has to call again after an error.
  ExpectRunError(57, [] { CloseAllChannels(); });
  EXPECT_EQ(FindChannel(1), nullptr);
  EXPECT_NE(FindChannel(2), nullptr);
  ExpectRunError(0, [] { CloseAllChannels(); });
  EXPECT_EQ(FindChannel(2), nullptr);
  EXPECT_EQ(bench.Get("a.txt"), "");
  EXPECT_EQ(bench.Get("b.txt"), "b\r\n");
}

TEST(ChannelClose, CloseChannelPassesOverFreeNumbersAndFreesItsOwn) {
  ChannelBench bench;
  bench.Put("TEMP.DIR", "\r\nA\r\n");
  Open("TEMP.DIR", 9, Input);
  Open("x.txt", 1, Output);
  // 3 is free, and 0 and 256 lie outside 1 to 255, where an open raises 52; here they are passed
  // over, so that 9, last in the list, is still closed.
  ExpectRunError(0, [] { CloseChannel({3, 0, 256, 9}); });
  EXPECT_EQ(FindChannel(9), nullptr);
  EXPECT_NE(FindChannel(1), nullptr);
  // A closed number opens again.
  Open("TEMP.DIR", 9, Input);
  EXPECT_EQ(ReadLine(9).view(), "");
  // An empty list closes every open channel, here 9 and 1.
  CloseChannel({});
  EXPECT_EQ(FindChannel(9), nullptr);
  EXPECT_EQ(FindChannel(1), nullptr);
}

// The whole run in a child process: an error after channels were opened
// closes them all at the close-down, buffered output written first.
TEST(ChannelClose, TheCloseDownAfterARunErrorClosesEveryChannel) {
  TempDir dir;
  WriteFileBytes(dir / "LIST.TXT", "only line\r\n");
  WriteFileBytes(dir / "EMPTIED.TXT", std::string(700, 'e'));
  WriteFileBytes(dir / "TEMP.TMP", "held");
  const std::string directory = dir.path().string();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no terminal to draw on
    if (chdir(directory.c_str()) != 0) _exit(101);
    int out = ::open("report.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    StartUp([] {
      OpenChannel(Text("TEMP.DIR"), 99, -1, ModeWord(Output));
      // Nothing after this line closes or syncs channel 99, so finding the text in TEMP.DIR
      // afterwards shows that the close-down flushed it.
      WriteLine(99, Text("waiting in the buffer"));
      OpenChannel(Text("EMPTIED.TXT"), 3, -1, ModeWord(Output));
      OpenChannel(Text("NAME.TXT"), 1, -1, ModeWord(Binary));
      OpenChannel(Text("TEMP.TMP"), 2, -1, ModeWord(Binary));
      WriteBytes(1, 1, Text("%AO"));
      OpenChannel(Text("list.txt"), 9, -1, ModeWord(Input));
      // LIST.TXT holds one line, so this read takes it and the next one raises.
      ReadLine(9);
      ReadLine(9);  // 62 "Input past end of file"
      WriteLine(99, Text("never"));
    });
  }
  int status = 0;
  // A signal can interrupt waitpid; without the retry, status would stay 0 and look like a normal
  // exit with 0.
  while (waitpid(pid, &status, 0) < 0) {
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 62);
  EXPECT_NE(ReadFileBytes(dir / "report.out").find("Input past end of file"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(dir / "TEMP.DIR"), "waiting in the buffer\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "EMPTIED.TXT"), "");
  EXPECT_EQ(ReadFileBytes(dir / "NAME.TXT"), "%AO");
  EXPECT_EQ(ReadFileBytes(dir / "TEMP.TMP"), "held");
}

TEST(ChannelClose, SyncPermissionsAndFactsOfAChannel) {
  ChannelBench bench;
  Open("t.txt", 1, Output);
  WriteLine(1, Text("tagged"));
  ExpectRunError(0, [] { SyncChannel(1); });
  EXPECT_EQ(bench.Get("t.txt"), "tagged\r\n");  // buffered output first
  EXPECT_EQ(bench.files.Count(FileCall::SyncData), 1u);
  ExpectRunError(0, [] { SetChannelPermissions(1, 0640); });
  struct stat st;
  ASSERT_EQ(::stat(bench.Path("t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  FileFacts facts;
  ExpectRunError(0, [&] { facts = ChannelFileFacts(1); });
  EXPECT_EQ(facts.inode, st.st_ino);
  EXPECT_EQ(facts.permissions, 0640u);
  EXPECT_TRUE(facts.regular);
}

TEST(ChannelClose, SyncAndPermissionFailures) {
  using F = FileFailure;
  struct Case {
    FileCall call;
    F failure;
    int error;
    // Of these rows, the full disk at a sync is the one that also frees the number; the others
    // raise and leave the channel open.
    bool discarded;
  };
  const Case cases[] = {
      {FileCall::SyncData, F::IoError, 57, false},
      {FileCall::SyncData, F::DiskFull, 61, true},
      {FileCall::SyncData, F::Other, 75, false},
      {FileCall::SetPermissions, F::AccessDenied, 75, false},
      {FileCall::SetPermissions, F::WriteProtected, 70, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FileFailureName(c.failure));
    ChannelBench bench;
    Open("t.bin", 1, Binary);
    bench.files.Fail(c.call).On("/t.bin").With(c.failure);
    ExpectRunError(c.error, [&] {
      if (c.call == FileCall::SyncData) SyncChannel(1);
      else SetChannelPermissions(1, 0600);
    });
    EXPECT_EQ(FindChannel(1) == nullptr, c.discarded);
  }
  ChannelBench bench;
  ExpectRunError(52, [] { SyncChannel(4); });
  ExpectRunError(52, [] { SetChannelPermissions(4, 0600); });
  ExpectRunError(52, [] { ChannelFileFacts(4); });
}

}  // namespace
}  // namespace fz::testing
