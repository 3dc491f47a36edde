// The whole tool, run as a real program in a fresh directory.
//
//   what is tagged   any content, a file listed twice, list files as written,
//                    the list file as typed, else found ignoring case
//   what ends a run  a missing list file, an overlong line, scratch files
//                    as the list file or a standard stream
//   what is left     scratch files, names of no file here or of another
//                    directory, hostile list lines, the run's own output
//   what is kept     owner and mode bits, a file size limit, a umask
//   scratch names    only the regular files of exactly those names
//   stopping         a stop during the delete
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/other_user.h"
#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

Files ReadAll(const fs::path& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadFileBytes(e.path());
  return files;
}

struct ToolRun {
  TempDir dir;
  RunResult result;
  Files before;

  // `prepare` gets the directory after the files are written (modes, owners),
  // `configure` the run's options (where its output goes).
  ToolRun(const Files& files, const std::vector<std::string>& args,
          const std::function<void(const fs::path&)>& prepare = {},
          const std::function<void(RunOptions&, const fs::path&)>& configure = {}) {
    for (const auto& [name, bytes] : files) {
      fs::create_directories((dir / name).parent_path());
      WriteFileBytes(dir / name, bytes);
    }
    if (prepare) prepare(dir.path());
    before = ReadAll(dir.path());
    RunOptions options;
    options.directory = dir.path();
    if (configure) configure(options, dir.path());
    result = RunProgram(BuildPath("fenzulik"), args, options);
  }
  std::string File(const std::string& name) const { return ReadFileBytes(dir / name); }
  bool Exists(const std::string& name) const { return fs::exists(dir / name); }
  struct stat Stat(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(stat((dir / name).c_str(), &st), 0) << name;
    return st;
  }
};

TEST(Tool, TagsEveryMatchedFileWhateverItHolds) {
  std::string odd = std::string("a\0b\rc\nd\x1a" "e", 9);
  ToolRun run({{"list.txt", "*.dat\r\n"},
           {"one.dat", odd},
           {"two.dat", AllByteValues()},
           {"empty.dat", ""},
           {"tagged.dat", Tagged("already")},
           {"other.txt", "untouched"}},
          {"list.txt"});
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(run.File("one.dat"), Tagged(odd));
  EXPECT_EQ(run.File("two.dat"), Tagged(AllByteValues()));
  EXPECT_EQ(run.File("empty.dat"), kTag);
  EXPECT_EQ(run.File("tagged.dat"), Tagged(Tagged("already")));
  EXPECT_EQ(run.File("other.txt"), "untouched");
  EXPECT_EQ(run.File("list.txt"), "*.dat\r\n");
  // Sorted by bytes; the work list starts with its empty line.
  EXPECT_EQ(run.File("TEMP.DIR"), "\r\nempty.dat\r\none.dat\r\ntagged.dat\r\ntwo.dat\r\n");
  EXPECT_EQ(run.File("TEMP.TMP"), AllByteValues());
  EXPECT_EQ(run.result.out, "\r\nempty.dat\r\none.dat\r\ntagged.dat\r\ntwo.dat\r\n");
}

TEST(Tool, TwoLinesMatchingOneFileTagItTwiceAndKeepItsNameAndMode) {
  ToolRun run({{"list.txt", "Mixed.Case.Name\r\nmixed.*\r\n"}, {"Mixed.Case.Name", "body"}},
              {"list.txt"},
              [](const fs::path& dir) { chmod((dir / "Mixed.Case.Name").c_str(), 0640); });
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(run.File("Mixed.Case.Name"), Tagged(Tagged("body")));
  EXPECT_EQ(run.Stat("Mixed.Case.Name").st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : ReadAll(run.dir.path())) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Mixed.Case.Name", "TEMP.DIR", "TEMP.TMP", "list.txt"}));
}

struct ListCase {
  const char* what;
  std::string list;
  std::string out;       // standard output, exactly
  std::string tempDir;   // TEMP.DIR afterwards
  std::string a;         // a.dat afterwards
  std::string b;         // b.dat afterwards
};

class ListFiles : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListFiles, AreReadAsTheyAreWritten) {
  const ListCase& c = GetParam();
  ToolRun run({{"list.txt", c.list}, {"a.dat", "A"}, {"b.dat", "B"}}, {"list.txt"});
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(run.result.out, c.out);
  EXPECT_EQ(run.File("TEMP.DIR"), c.tempDir);
  EXPECT_EQ(run.File("a.dat"), c.a);
  EXPECT_EQ(run.File("b.dat"), c.b);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ListFiles,
    ::testing::Values(
        ListCase{"empty", "", "EMPTY FILE\r\n", "\r\n", "A", "B"},
        ListCase{"only Ctrl-Z", "\x1a", "EMPTY FILE\r\n", "\r\n", "A", "B"},
        ListCase{"empty lines only", "\r\n\r\n\r\n", "\r\n", "\r\n", "A", "B"},
        ListCase{"CR LF ends", "a.dat\r\nb.dat\r\n", "\r\na.dat\r\nb.dat\r\n",
                 "\r\na.dat\r\nb.dat\r\n", Tagged("A"), Tagged("B")},
        ListCase{"LF ends", "a.dat\nb.dat\n", "\r\na.dat\r\nb.dat\r\n", "\r\na.dat\r\nb.dat\r\n",
                 Tagged("A"), Tagged("B")},
        ListCase{"LF ends past the longest text", "a.dat\n" + std::string(33000, '\n') + "b.dat\n",
                 "\r\na.dat\r\nb.dat\r\n", "\r\na.dat\r\nb.dat\r\n", Tagged("A"), Tagged("B")},
        ListCase{"LF ends with CR LF and CR ends", "a.dat\n\r\n\rb.dat\r\n\n",
                 "\r\na.dat\r\nb.dat\r\n", "\r\na.dat\r\nb.dat\r\n", Tagged("A"), Tagged("B")},
        ListCase{"CR ends", "a.dat\rb.dat\r", "\r\na.dat\r\nb.dat\r\n", "\r\na.dat\r\nb.dat\r\n",
                 Tagged("A"), Tagged("B")},
        ListCase{"Ctrl-Z after the first line", "a.dat\r\n\x1a" "b.dat\r\n", "\r\na.dat\r\n",
                 "\r\na.dat\r\n", Tagged("A"), "B"},
        ListCase{"empty lines between patterns", "\r\na.dat\r\n\r\n\r\nb.dat\r\n",
                 "\r\na.dat\r\nb.dat\r\n", "\r\na.dat\r\nb.dat\r\n", Tagged("A"), Tagged("B")},
        // As some editors write UTF-8; only the list's very first bytes are a mark.
        ListCase{"a byte-order mark before a pattern", "\xEF\xBB\xBF*.dat", "\r\na.dat\r\nb.dat\r\n",
                 "\r\na.dat\r\nb.dat\r\n", Tagged("A"), Tagged("B")},
        ListCase{"a byte-order mark and LF ends", "\xEF\xBB\xBF" "a.dat\nb.dat\n", "\r\na.dat\r\nb.dat\r\n",
                 "\r\na.dat\r\nb.dat\r\n", Tagged("A"), Tagged("B")},
        ListCase{"a byte-order mark alone", "\xEF\xBB\xBF", "\r\n", "\r\n", "A", "B"},
        ListCase{"the mark's bytes on the second line", "a.dat\r\n\xEF\xBB\xBF" "b.dat\r\n", "\r\na.dat\r\n",
                 "\r\na.dat\r\n", Tagged("A"), "B"}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(Tool, ListFileNamedInLowerCaseIsFoundOnDisk) {
  ToolRun run({{"my list.txt", "a.dat\r\n"}, {"a.dat", "A"}}, {"my", "list.txt"});
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(run.File("a.dat"), Tagged("A"));
}

TEST(Tool, TheListFileIsTheSpellingTypedThenTheUpperCasedOneThenAnyCase) {
  // Each list file names a file of its own: the one tagged shows which was read.
  const Files both = {{"job.lst", "a.dat\r\n"}, {"JOB.LST", "b.dat\r\n"}, {"a.dat", "A"}, {"b.dat", "B"}};
  struct Case {
    const char* what;
    Files files;
    std::string typed;
    std::string a, b;
  };
  const Case cases[] = {
      {"typed in lower case", both, "job.lst", Tagged("A"), "B"},
      {"typed in upper case", both, "JOB.LST", "A", Tagged("B")},
      {"typed as neither: the upper-cased one", both, "Job.Lst", "A", Tagged("B")},
      {"only another spelling there",
       {{"Job.Lst", "a.dat\r\n"}, {"a.dat", "A"}, {"b.dat", "B"}}, "job.lst", Tagged("A"), "B"},
      {"in a directory",
       {{"sub/job.lst", "a.dat\r\n"}, {"sub/JOB.LST", "b.dat\r\n"}, {"a.dat", "A"}, {"b.dat", "B"}},
       "sub/job.lst", Tagged("A"), "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run(c.files, {c.typed});
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
    EXPECT_EQ(run.File("a.dat"), c.a);
    EXPECT_EQ(run.File("b.dat"), c.b);
  }
}

TEST(Tool, MissingListFileReportsFileNotFound) {
  ToolRun run({{"a.dat", "A"}}, {"nothing.txt"});
  EXPECT_EQ(run.result.exitStatus, 53);
  EXPECT_EQ(run.File("TEMP.DIR"), "\r\n");
  ASSERT_EQ(run.result.out.size(), std::string("\r\nFile not found in module FENZULIK at address 0000:0000\r\n").size())
      << run.result.out;
  EXPECT_EQ(run.result.out.rfind("\r\nFile not found in module FENZULIK at address ", 0), 0u);
  EXPECT_EQ(run.File("a.dat"), "A");
}

TEST(Tool, AListFileNamingTheScreenEndsTheRunWithBadFileMode) {
  // The screen devices take no reading; the keyboard (standard input) does.
  for (const char* device : {"scrn:", "CONS:", "Scrn:list"}) {
    SCOPED_TRACE(device);
    ToolRun run({{"a.dat", "A"}}, {device});
    EXPECT_EQ(run.result.exitStatus, 54);
    EXPECT_NE(run.result.out.find("\r\nBad file mode in module FENZULIK at address "), std::string::npos)
        << run.result.out;
    EXPECT_EQ(run.File("TEMP.DIR"), "\r\n");
    EXPECT_EQ(run.File("a.dat"), "A");
  }
}

TEST(Tool, AnOverlongListLineEndsTheRunAfterTheLinesBeforeIt) {
  struct Case {
    const char* what;
    std::string list;
  };
  const Case cases[] = {
      // Too long for the listing command.
      {"CR LF ends", "a.dat\r\n" + std::string(108, 'x') + "\r\nb.dat\r\n"},
      // Longer than a text holds.
      {"LF ends", "a.dat\n" + std::string(40000, 'x') + "\nb.dat\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run({{"list.txt", c.list}, {"a.dat", "A"}, {"b.dat", "B"}}, {"list.txt"});
    EXPECT_EQ(run.result.exitStatus, 5);
    EXPECT_EQ(run.result.out.rfind("\r\nIllegal function call in module FENZULIK at address ", 0), 0u)
        << run.result.out;
    // The lines before it were listed; nothing was tagged.
    EXPECT_EQ(run.File("TEMP.DIR"), "\r\na.dat\r\n");
    EXPECT_EQ(run.File("a.dat"), "A");
    EXPECT_EQ(run.File("b.dat"), "B");
  }
}

TEST(Tool, ScratchFilesInTheWorkListAreLeftAloneAndTheListFileIsTagged) {
  ToolRun run({{"list.txt", "*.*\r\n"}, {"TEMP.TMP", "old holding copy"}, {"z.dat", "Z"}}, {"list.txt"});
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(run.File("TEMP.DIR"), "\r\nTEMP.DIR\r\nTEMP.TMP\r\nlist.txt\r\nz.dat\r\n");
  EXPECT_EQ(run.result.out, "\r\nTEMP.DIR\r\nTEMP.TMP\r\nlist.txt\r\nz.dat\r\n");
  EXPECT_EQ(run.File("list.txt"), Tagged("*.*\r\n"));
  EXPECT_EQ(run.File("z.dat"), Tagged("Z"));
  EXPECT_EQ(run.File("TEMP.TMP"), "Z");
}

TEST(Tool, NamesThatAreNoFileOfThisDirectoryChangeNothingAndEveryEntryIsTagged) {
  // The listing of sub/ gives a bare name that is no file of this directory;
  // "a+b.dat" and "x\\y.dat" are no names a user may type, but entries of
  // this directory, each tagged as it is spelt.
  ToolRun run({{"list.txt", "sub/*.dat\r\n*.dat\r\n"},
               {"sub/in.dat", "IN"},
               {"a.dat", "A"},
               {"a+b.dat", "AB"},
               {"x\\y.dat", "XY"}},
              {"list.txt"});
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(run.File("sub/in.dat"), "IN");
  EXPECT_FALSE(run.Exists("in.dat"));
  EXPECT_EQ(run.File("a+b.dat"), Tagged("AB"));
  EXPECT_EQ(run.File("x\\y.dat"), Tagged("XY"));
  EXPECT_EQ(run.File("a.dat"), Tagged("A"));
  EXPECT_EQ(run.File("TEMP.DIR"), "\r\nin.dat\r\na+b.dat\r\na.dat\r\nx\\y.dat\r\n");
  EXPECT_EQ(run.File("TEMP.TMP"), "XY");
}

TEST(Tool, NamesListedFromAnotherDirectoryNeverTagAFileOfThisOne) {
  const std::string notice = PassedOver(notice::kElsewhere) + "\r\n";
  struct Case {
    const char* what;
    std::string list;
    std::string here;  // in.dat of the current directory afterwards
    std::string out;
  } cases[] = {
      {"slash", "sub/*.dat\r\n", "HERE", "\r\nin.dat\r\n" + notice},
      {"backslash, a file named", "sub\\in.dat\r\n", "HERE", "\r\nin.dat\r\n" + notice},
      {"the parent of another directory", "sub/../sub/i*\n", "HERE", "\r\nin.dat\r\n" + notice},
      // Listed here as well: tagged once, where this directory's pattern listed it.
      {"then here", "sub/*.dat\r\nin.dat\r\n", Tagged("HERE"), "\r\nin.dat\r\n" + notice + "in.dat\r\n"},
      {"here first", "in.dat\r\nsub/*.dat\r\n", Tagged("HERE"), "\r\nin.dat\r\nin.dat\r\n" + notice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun run({{"list.txt", c.list}, {"sub/in.dat", "THERE"}, {"in.dat", "HERE"}}, {"list.txt"});
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
    EXPECT_EQ(run.File("in.dat"), c.here);
    EXPECT_EQ(run.File("sub/in.dat"), "THERE");
    EXPECT_EQ(run.result.out, c.out);
  }
}

TEST(Tool, AListFileOrAStandardStreamThatIsAScratchFileEndsTheRunBeforeAnythingIsWritten) {
  const std::string list = "*.dat\r\n";
  struct Case {
    const char* what;
    Files files;
    std::vector<std::string> args;
    const char* stdoutName;  // in the run's directory, when not null
    const char* stderrName;
  } cases[] = {
      {"the work list as list file", {{"TEMP.DIR", list}}, {"temp.dir"}, nullptr, nullptr},
      {"the work list as list file, not there yet", {}, {"TEMP.DIR"}, nullptr, nullptr},
      {"the holding file as list file", {{"TEMP.TMP", list}}, {"TEMP.TMP"}, nullptr, nullptr},
      {"the work list by another name", {{"TEMP.DIR", list}}, {"./sub/../TEMP.DIR"}, nullptr, nullptr},
      {"standard output", {{"list.txt", list}, {"TEMP.DIR", "before\r\n"}}, {"list.txt"}, "TEMP.DIR", nullptr},
      {"standard error", {{"list.txt", list}, {"TEMP.DIR", "before\r\n"}}, {"list.txt"}, nullptr, "TEMP.DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Files files = c.files;
    files["a.dat"] = "A";
    files["sub/keep"] = "";
    ToolRun run(files, c.args, {}, [&](RunOptions& options, const fs::path& dir) {
      if (c.stdoutName) options.stdoutFile = (dir / c.stdoutName).string();
      if (c.stderrName) options.stderrFile = (dir / c.stderrName).string();
    });
    EXPECT_EQ(run.result.exitStatus, 55) << run.result.out;
    std::string report = c.stdoutName ? run.File(c.stdoutName).substr(std::string("before\r\n").size())
                                      : run.result.out;
    EXPECT_EQ(report.rfind("\r\nFile already open in module FENZULIK at address ", 0), 0u) << report;
    Files after = ReadAll(run.dir.path());
    if (c.stdoutName) after[c.stdoutName] = run.before[c.stdoutName];
    EXPECT_EQ(after, run.before);
  }
}

TEST(Tool, HostileListLinesChangeNothingButTheListedFiles) {
  std::string list =
      "a.dat & touch pwned\r\n"
      "a.dat; rm -rf keep\r\n"
      "a.dat | tee pwned\r\n"
      "<keep/k.dat\r\n"
      "> pwned\r\n"
      "x >> pwned\r\n"
      "$(touch pwned)\r\n"
      "`touch pwned`\r\n"
      "%PATH%\r\n"
      "\"a.dat\"\r\n"
      "x >>pwned2\r\n"
      "b.dat\r\n";
  ToolRun run({{"list.txt", list}, {"a.dat", "A"}, {"b.dat", "B"}, {"keep/k.dat", "K"}}, {"list.txt"});
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_FALSE(run.Exists("pwned"));
  EXPECT_FALSE(run.Exists("pwned2"));
  EXPECT_EQ(run.File("keep/k.dat"), "K");
  EXPECT_EQ(run.File("a.dat"), "A");
  EXPECT_EQ(run.File("b.dat"), Tagged("B"));
  Files after = ReadAll(run.dir.path());
  after.erase("TEMP.DIR");
  after.erase("TEMP.TMP");
  after.erase("b.dat");
  Files before = run.before;
  before.erase("b.dat");
  EXPECT_EQ(after, before);
}


TEST(Tool, TaggedFileKeepsItsOwnerAndSpecialModeBitsWhenRunByRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  ToolRun run({{"list.txt", "theirs.dat\r\n"}, {"theirs.dat", "body"}}, {"list.txt"},
              [](const fs::path& dir) {
                ASSERT_EQ(chown((dir / "theirs.dat").c_str(), 65534, 65534), 0);
                ASSERT_EQ(chmod((dir / "theirs.dat").c_str(), 02750), 0);
              });
  EXPECT_EQ(run.result.exitStatus, 0) << run.result.out;
  EXPECT_EQ(run.File("theirs.dat"), Tagged("body"));
  struct stat st = run.Stat("theirs.dat");
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 02750u);
}

TEST(Tool, AFileSizeLimitFailsTheWriteAndLeavesTheFileAsItWas) {
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  TempDir dir;
  const std::string content(20000, 'x');
  WriteFileBytes(dir / "big.dat", content);
  WriteFileBytes(dir / "L", "big.dat\r\n");
  RunOptions options;
  options.directory = dir.path();
  // Below the tagged copy's size, above the work list's.
  RunResult r = RunProgram("/usr/bin/prlimit", {"--fsize=8192", BuildPath("fenzulik"), "L"}, options);
  EXPECT_EQ(r.signal, 0) << "ended by SIGXFSZ";
  EXPECT_EQ(r.exitStatus, 61) << r.out;
  EXPECT_NE(r.out.find("Disk full"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFileBytes(dir / "big.dat"), content);
}

TEST(Tool, TheScratchFilesAreOnlyTheRegularFilesOfExactlyTheirNames) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&, const fs::path&)> plant;  // work dir, elsewhere
    int status;
  };
  const std::vector<Case> cases = {
      {"a link to a file elsewhere as TEMP.DIR",
       [](const fs::path& d, const fs::path& e) { fs::create_symlink(e / "victim", d / "TEMP.DIR"); }, 75},
      {"a FIFO as TEMP.DIR", [](const fs::path& d, const fs::path&) { mkfifo((d / "TEMP.DIR").c_str(), 0644); },
       75},
      {"a directory as TEMP.DIR", [](const fs::path& d, const fs::path&) { fs::create_directory(d / "TEMP.DIR"); },
       75},
      {"a user's Temp.Dir and temp.tmp",
       [](const fs::path& d, const fs::path&) {
         WriteFileBytes(d / "Temp.Dir", "mine");
         WriteFileBytes(d / "temp.tmp", "mine too");
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, elsewhere;
    WriteFileBytes(elsewhere / "victim", "victim");
    WriteFileBytes(dir / "a.dat", "a");
    WriteFileBytes(dir / "L", "*\r\n");
    c.plant(dir.path(), elsewhere.path());
    RunOptions options;
    options.directory = dir.path();
    RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
    EXPECT_EQ(r.exitStatus, c.status) << r.out;
    EXPECT_EQ(ReadFileBytes(elsewhere / "victim"), "victim");
    if (c.status != 0) {
      EXPECT_EQ(ReadFileBytes(dir / "a.dat"), "a");
      continue;
    }
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("a"));
    EXPECT_EQ(ReadFileBytes(dir / "Temp.Dir"), "mine");
    EXPECT_EQ(ReadFileBytes(dir / "temp.tmp"), "mine too");
    EXPECT_NE(ReadFileBytes(dir / "TEMP.DIR").find("Temp.Dir\r\n"), std::string::npos);
  }
}

TEST(Tool, ItsOwnOutputFileInTheWorkListIsPassedOverNotTagged) {
  for (bool toStderr : {false, true}) {
    SCOPED_TRACE(toStderr ? "standard error" : "standard output");
    TempDir dir;
    WriteFileBytes(dir / "a.dat", "a");
    WriteFileBytes(dir / "out.dat", "");
    WriteFileBytes(dir / "L", "*.dat\r\n");
    RunOptions options;
    options.directory = dir.path();
    (toStderr ? options.stderrFile : options.stdoutFile) = (dir / "out.dat").string();
    RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("a"));
    std::string out = ReadFileBytes(dir / "out.dat");
    EXPECT_NE(out.rfind(kTag, 0), 0u) << out;
    const std::string& shown = toStderr ? r.out : out;
    EXPECT_NE(shown.find(PassedOver(notice::kOwnOutput)), std::string::npos) << shown;
  }
}

TEST(Tool, AUmaskWithoutTheOwnersWriteBitStillTagsAndKeepsTheFilesBits) {
  TempDir dir;
  WriteFileBytes(dir / "a.dat", "a");
  WriteFileBytes(dir / "L", "a.dat\r\n");
  chmod((dir / "a.dat").c_str(), 0644);
  // Root may write whatever the bits say, so the run has none of its powers.
  if (geteuid() == 0) {
    for (const char* name : {"", "a.dat", "L"}) ASSERT_EQ(chown((dir / name).c_str(), kNobody, kNobody), 0);
  }
  const ProgramsForOthers programs{"fenzulik"};
  const std::string tool = programs.Path("fenzulik");
  for (const std::string& why : {WhyNobodyCannot(X_OK, tool), WhyNobodyCannot(W_OK | X_OK, dir.path())})
    if (!why.empty()) GTEST_SKIP() << why;
  RunOptions options;
  options.directory = dir.path();
  options.stdoutFile = options.stderrFile = "/dev/null";
  options.inChild = [] {
    if (geteuid() == 0 && !DropToNobody()) return false;
    umask(0277);
    return true;
  };
  RunResult r = RunProgram(tool, {"L"}, options);
  ASSERT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("a"));
  struct stat st {};
  ASSERT_EQ(stat((dir / "a.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Tool, AStopDuringTheDeleteEndsTheRunBeforeTheFileIsTouched) {
  TempDir dir, tools;
  // An interpreter that passes the stop on to its parent, as a terminal's
  // Ctrl-C reaches both.
  const fs::path interpreter = tools / "stopper";
  WriteFileBytes(interpreter, "#!/bin/sh\nkill -INT $PPID\n");
  fs::permissions(interpreter, fs::perms::owner_all);
  WriteFileBytes(dir / "a.dat", "a");
  WriteFileBytes(dir / "TEMP.TMP", "held");
  WriteFileBytes(dir / "L", "a.dat\r\n");
  RunOptions options;
  options.directory = dir.path();
  options.environment = {"COMSPEC=" + interpreter.string()};
  RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
  EXPECT_EQ(r.exitStatus, 130) << r.out;
  EXPECT_EQ(ReadFileBytes(dir / "a.dat"), "a");
  EXPECT_EQ(r.out.find("passed over"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace fz::testing
