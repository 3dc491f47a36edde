// --help, -h and --version: taken only as the whole argument list, for both
// programs; every other tail still names the list file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/tree_snapshot.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

const std::string& kUsage = kUsageText;

RunOptions Quiet(const fs::path& dir) {
  RunOptions options;
  options.directory = dir;
  // No terminal: nothing may reach the one running the tests.
  options.replaceEnvironment = true;
  options.environment = {"LANG=C"};
  return options;
}

TEST(HelpAndVersion, AreAnsweredWithoutTouchingTheDirectory) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string out;  // empty: starts with "Usage: fzcmd"
  };
  const Case cases[] = {
      {"fenzulik", {"--help"}, kUsage},
      {"fenzulik", {"-h"}, kUsage},
      {"fenzulik", {"--version"}, "fenzulik " FZ_VERSION "\n"},
      {"fzcmd", {"--help"}, ""},
      {"fzcmd", {"-h"}, ""},
      {"fzcmd", {"--version"}, "fzcmd " FZ_VERSION "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args[0]);
    TempDir dir;
    WriteFileBytes(dir / "a.txt", "x");
    auto before = SnapshotTree(dir.path());
    RunResult r = RunProgram(BuildPath(c.program), c.args, Quiet(dir.path()));
    EXPECT_EQ(r.exitStatus, 0);
    if (c.out.empty()) {
      EXPECT_EQ(r.out.rfind("Usage: fzcmd /C COMMAND", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("DIR /B"), std::string::npos);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(SnapshotTree(dir.path()), before) << "no TEMP.DIR, nothing else";
  }
  EXPECT_STREQ(FZ_VERSION, "1.0.0");
}

// Near misses, and the words among other words, are list file names.
TEST(HelpAndVersion, AnyOtherTailNamesTheListFile) {
  struct Case {
    std::vector<std::string> args;
    std::string listFile;  // as stored on disk
  };
  const Case cases[] = {
      {{"--helpx"}, "--helpx"},
      {{"-H"}, "-H"},
      {{"./--help"}, "--help"},
      {{"./-h"}, "-h"},  // upper-cased to "./-H", found ignoring case
      {{"--VERSION"}, "--version"},
      {{"--help", "me"}, "--help me"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listFile);
    TempDir dir;
    WriteFileBytes(dir / c.listFile, "a.txt\r\n");
    WriteFileBytes(dir / "a.txt", "x");
    RunResult r = RunProgram(BuildPath("fenzulik"), c.args, Quiet(dir.path()));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), Tagged("x"));
    EXPECT_TRUE(fs::exists(dir / "TEMP.DIR"));
  }
}

TEST(HelpAndVersion, FzcmdTakesNoOtherSwitch) {
  TempDir dir;
  for (const char* word : {"--helpx", "-H", "--Version"}) {
    SCOPED_TRACE(word);
    RunResult r = RunProgram(BuildPath("fzcmd"), {word}, Quiet(dir.path()));
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid switch\r\n");
  }
}

}  // namespace
}  // namespace fz::testing
