#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

struct ProgramCase {
  std::vector<std::string> arguments;
  int status;
  std::string out;
  std::string err;
};

TEST(FzcmdProgram, RunsOneCommandAfterSlashC) {
  TempDir dir;
  WriteFileBytes(dir / "a.txt", "");
  WriteFileBytes(dir / "b.txt", "");
  const ProgramCase cases[] = {
      {{"/C", "DIR /B *.txt"}, 0, "a.txt\r\nb.txt\r\n", ""},
      {{"/c", "dir", "/b", "*.TXT"}, 0, "a.txt\r\nb.txt\r\n", ""},
      {{"/C", "DIR /B *.txt\nDEL a.txt"}, 1, "", "File not found\r\n"},
      {{"/C", "DEL missing.txt"}, 1, "", "File not found\r\n"},
      {{"/C", "RENAME a.txt b.txt"}, 1, "", "Duplicate file name\r\n"},
      {{"/C", "FORMAT C:"}, 1, "", "Bad command or file name\r\n"},
      {{"/C", "EXIT"}, 0, "", ""},
      {{"/C"}, 0, "", ""},
      {{"/K", "DIR /B"}, 2, "", "Invalid switch\r\n"},
  };
  RunOptions options;
  options.directory = dir.path();
  for (const ProgramCase& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    RunResult r = RunProgram(BuildPath("fzcmd"), c.arguments, options);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  EXPECT_TRUE(fs::exists(dir / "b.txt"));
}

TEST(FzcmdProgram, WithoutArgumentsReadsCommandsFromStandardInput) {
  TempDir dir;
  TempDir input;
  WriteFileBytes(dir / "a.txt", "");
  WriteFileBytes(input / "in", "DIR /B *.txt>>LIST\nDEL nothing\nexit\nDEL a.txt\n");
  RunOptions options;
  options.directory = dir.path();
  options.stdinFile = (input / "in").string();
  RunResult r = RunProgram(BuildPath("fzcmd"), {}, options);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "LIST"), "a.txt\r\n");
  EXPECT_EQ(r.err, "File not found\r\n");
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  std::string prompt = fs::canonical(dir.path()).string() + ">";
  EXPECT_EQ(r.out, prompt + prompt + prompt);
}

}  // namespace
}  // namespace fz::testing
