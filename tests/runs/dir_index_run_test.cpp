// The listings' index in whole runs: the work list in process and from a
// child, alike.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

// The same directory and list as a whole run, with the commands in the
// tool's own process and from a child that reads the directory itself: the
// same work list, which holds the run's own TEMP.DIR, made just before.
TEST(DirIndexRun, WorkListIsTheSameInProcessAndFromAChild) {
  const std::string list = "a.dat\r\n*.dat\r\nTEMP.DIR\r\ntemp.*\r\n.*\r\nsub/*.dat\r\nB.DAT\r\nnone.dat\r\n*.*\r\n";
  const std::string expected = "\r\nA.DAT\r\na.dat\r\nA.DAT\r\na.dat\r\nb.dat\r\nTEMP.DIR\r\nTEMP.DIR\r\n.h.dat\r\n"
                               "s.dat\r\nb.dat\r\nA.DAT\r\nL\r\nTEMP.DIR\r\na.dat\r\nb.dat\r\n";
  for (bool child : {false, true}) {
    SCOPED_TRACE(child ? "from a child" : "in process");
    TempDir dir;
    for (const char* name : {"a.dat", "A.DAT", "b.dat", ".h.dat", "c\n.dat", "sub/s.dat"}) {
      fs::create_directories((dir / name).parent_path());
      WriteFileBytes(dir / name, "x");
    }
    fs::create_directory(dir / "d.dat");
    fs::create_symlink("a.dat", dir / "l.dat");
    WriteFileBytes(dir / "L", list);
    RunOptions options;
    options.directory = dir.path();
    options.replaceEnvironment = true;
    options.environment = {"PATH=/usr/bin:/bin", "TERM=dumb"};
    if (child) options.environment.push_back("COMSPEC=" + BuildPath("fzcmd"));
    RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(ReadFileBytes(dir / "TEMP.DIR"), expected);
  }
}

}  // namespace
}  // namespace fz::testing
