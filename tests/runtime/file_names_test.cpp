/*
 * Checks how a name as typed becomes a full name on disk, and what a name that cannot be used
 * raises. Each case builds a scratch directory, resolves the name through MakeFullFileName and
 * compares the result with a path in that directory or with an error number. Further tests send
 * names through OpenChannel, to show that the open finds the same file, reports the same errors
 * and leaves no channel or file behind when it refuses. The last one asks CheckChannelName, which
 * returns the error as a value.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/binary.h"
#include "runtime/channels.h"
#include "runtime/file_names.h"
#include "runtime/text_lines.h"
#include "tests/support/channel_bench.h"

namespace fz::testing {
namespace {


// Relative to the bench directory; an error number instead when `error` is set.
struct NameCase {
  std::string name;
  std::string full;
  // Read only by the test of bad names; the two resolving tests leave it at 0 and expect success.
  int error = 0;
};

// Abc and aBC differ in case alone, so the directory must lie on a file system that tells them
// apart.
void Populate(const ChannelBench& bench) {
  bench.Put("list.txt", "x");
  bench.Put("Abc", "first");
  bench.Put("aBC", "second");
  std::filesystem::create_directory(bench.dir / "Sub");
  bench.Put("Sub/Inner.TXT", "y");
}

TEST(FileNames, FullNamesKeepTheCaseOnDiskAndResolveDots) {
  // 255 bytes is the longest component accepted; the test of bad names refuses 256.
  const std::string long255(255, 'n');
  // Each component is matched in the directory reached so far, and one that is not found stays as
  // typed. SUB\.\list.TXT becomes Sub/list.TXT, because list.txt lies above Sub and not in it. ABC
  // matches two files, and Abc comes first because A (65) sorts before a (97).
  const NameCase cases[] = {
      {"LIST.TXT", "list.txt"},
      {"list.txt", "list.txt"},
      {"SUB\\INNER.TXT", "Sub/Inner.TXT"},
      {"sub/inner.txt", "Sub/Inner.TXT"},
      {"ABC", "Abc"},  // several match: the first in byte order
      {"aBC", "aBC"},  // the exact name comes first
      {"NewFile.Txt", "NewFile.Txt"},
      {"SUB\\New\\Deeper.X", "Sub/New/Deeper.X"},
      {"SUB\\..\\X", "X"},
      {".\\X", "X"},
      {"SUB\\.\\list.TXT", "Sub/list.TXT"},
      {"report.final.txt", "report.final.txt"},
      {".profile", ".profile"},
      {"...", "..."},
      {long255, long255},
      {"SUB\\.", "Sub/"},
      {"sub\\", "Sub/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    ChannelBench bench;
    Populate(bench);
    std::string full;
    ExpectRunError(0, [&] { full = MakeFullFileName(Text(c.name)); });
    EXPECT_EQ(full, bench.Path(c.full));
  }
}

// The current directory's own components are taken as the system spells
// them; a ".." that climbs out of them leaves what follows to be matched.
TEST(FileNames, FromASubdirectoryEveryComponentPastTheCurrentDirectoryIsMatched) {
  const NameCase cases[] = {
      {"INNER.txt", "Sub/Inner.TXT"},
      {"..\\LIST.TXT", "list.txt"},
      {"..\\sUb\\inner.txt", "Sub/Inner.TXT"},
      {"..\\SUB\\..\\abc", "Abc"},
      {"..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelBench bench;
    Populate(bench);
    // Only the double's idea of the current directory moves to Sub; the expected paths still start
    // at the bench directory.
    bench.files.currentDirectory = (bench.dir / "Sub").string();
    std::string full;
    ExpectRunError(0, [&] { full = MakeFullFileName(Text(c.name)); });
    EXPECT_EQ(full, bench.Path(c.full));
  }
}

TEST(FileNames, BadNamesRaiseBadFileNameOrDeviceUnavailable) {
  // One letter before the colon is taken as a drive and gives 68, while a digit there gives 64.
  // The strings with an explicit length keep their control bytes: without the 3, A\0B would end at
  // the zero byte and be the valid name A.
  std::vector<NameCase> cases = {
      {"A+B", "", 64}, {"A;B", "", 64}, {"C:X:Y", "", 68}, {"c:\\x", "", 68}, {"Z:", "", 68},
      {"1:X", "", 64}, {"A\tB", "", 64}, {std::string("A\x1F", 2), "", 64},
      {std::string("A\0B", 3), "", 64}, {"\\..\\X", "", 64}, {"/..", "", 64},
      {std::string(256, 'n'), "", 64}, {"Sub\\" + std::string(256, 'n') + "\\x", "", 64},
  };
  // The character stands in the middle of the name. For the colon this makes AB:D, which gives 64
  // and not 68, as two letters stand before it.
  for (char c : std::string("\"+,:;<=>[]|")) cases.push_back({std::string("AB") + c + "D", "", 64});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    ChannelBench bench;
    ExpectRunError(c.error, [&] { MakeFullFileName(Text(c.name)); });
    // The open raises the same and leaves the number free.
    ExpectRunError(c.error, [&] { OpenChannel(Text(c.name), 1, kDefault, ModeWord(Binary)); });
    EXPECT_EQ(FindChannel(1), nullptr);
    // Binary creates a missing file, so an empty directory shows that the name was refused before
    // anything was made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bench.dir.path()), {}), 0);
  }
}

TEST(FileNames, TheFullNameMayReach4095Bytes) {
  ChannelBench bench;
  // An absolute name of exactly n bytes, in components of 200.
  auto nameOf = [](std::size_t n) {
    std::string name;
    while (name.size() + 201 < n) name += "/" + std::string(200, 'd');
    // Fills up to exactly n. For 4095 the loop stops after 20 components of 201 bytes, at 4020,
    // and this adds a slash and 74 letters; for 4096 it adds 75. Each component stays below 255,
    // so only the total length can be at fault.
    name += "/" + std::string(n - name.size() - 1, 'f');
    return name;
  };
  std::string longest = nameOf(4095);
  ASSERT_EQ(longest.size(), 4095u);
  ExpectRunError(0, [&] { EXPECT_EQ(MakeFullFileName(Text(longest)), longest); });
  ExpectRunError(64, [&] { MakeFullFileName(Text(nameOf(4096))); });
}

TEST(FileNames, DotDotAtTheRootRaisesBadFileName) {
  ChannelBench bench;
  bench.files.currentDirectory = "/";
  ExpectRunError(64, [&] { MakeFullFileName(Text("..\\X")); });
  // Going down one level and back up to the root is allowed; only a step above the root is
  // refused.
  ExpectRunError(0, [&] { EXPECT_EQ(MakeFullFileName(Text("TMP\\..\\X")), "/X"); });
}

TEST(FileNames, NoCurrentDirectoryRaisesDeviceUnavailable) {
  ChannelBench bench;
  bench.files.Fail(FileCall::CurrentDirectory).With(FileFailure::Other);
  ExpectRunError(68, [&] { MakeFullFileName(Text("X")); });
  // An absolute name does not need it.
  ExpectRunError(0, [&] { MakeFullFileName(Text("/tmp")); });
}

TEST(FileNames, TheOpenFindsTheFileIgnoringCaseAndCreatesAsWritten) {
  ChannelBench bench;
  bench.Put("list.txt", "*.c\r\n");
  OpenChannel(Text("LIST.TXT"), 9, kDefault, ModeWord(Input));
  EXPECT_EQ(ReadLine(9).view(), "*.c");
  EXPECT_EQ(FindChannel(9)->fullName, bench.Path("list.txt"));

  OpenChannel(Text("NewFile.Txt"), 1, kDefault, ModeWord(Binary));
  OpenChannel(Text("a.b.c.d"), 2, kDefault, ModeWord(Output));
  OpenChannel(Text(std::string(255, 'L')), 3, kDefault, ModeWord(Binary));
  CloseChannel({});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(bench.dir.path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order. Sorting by bytes puts the names with a capital first
  // letter ahead of the others.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{std::string(255, 'L'), "NewFile.Txt", "a.b.c.d",
                                             "list.txt"}));
}

TEST(FileNames, WildcardsAndTheEmptyNameAreRefusedByTheOpen) {
  struct Case {
    const char* name;
    std::int16_t number;
    int error;
  };
  const Case cases[] = {
      {"*.TXT", 1, 64}, {"A?", 1, 64}, {"", 1, 52},
      {"A+B", 0, 64},  // the name is judged before the number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelBench bench;
    ExpectRunError(c.error, [&] { OpenChannel(Text(c.name), c.number, kDefault, ModeWord(Output)); });
    EXPECT_EQ(FindChannel(c.number), nullptr);
  }
}

TEST(FileNames, CheckChannelNameTellsWithoutRaising) {
  ChannelBench bench;
  bench.Put("list.txt", "x");
  struct Case {
    const char* name;
    int error;
    bool device;
    std::string full;
  };
  const Case cases[] = {
      {"", 52, false, ""},         {"scrn:", 0, true, ""},      {"*.X", 64, false, ""},
      {"C:X", 68, false, ""},      {"A;B", 64, false, ""},
      {"LIST.TXT", 0, false, bench.Path("list.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelNameCheck check;
    // The expected 0 holds for the bad names too: their error must arrive in check.error and not
    // as a raised one.
    ExpectRunError(0, [&] { check = CheckChannelName(Text(c.name)); });
    EXPECT_EQ(NumberOf(check.error), c.error);
    EXPECT_EQ(check.device, c.device);
    EXPECT_EQ(check.fullName, c.full);
  }
}

}  // namespace
}  // namespace fz::testing
