// The interpreter's commands as a library, in a scratch directory:
//   DIR /B     bare names of matching regular files, sorted; the pattern rule;
//              a long listing whole wherever it goes
//   redirection only at the very end of a line, the last one counting
//   DEL        matching regular files only; RENAME one file, never replacing
//   sessions   line by line until EXIT, a last line without its line end
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fzcmd/commands.h"
#include "fzcmd/patterns.h"
#include "tests/support/run_program.h"
#include "tests/support/tree_snapshot.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;
using fzcmd::Status;

struct Outcome {
  Status status;
  std::string out;
  std::string err;
};

// A real directory that the commands work in, with their output and messages
// caught in files outside it.
class Fzcmd : public ::testing::Test {
 protected:
  void SetUp() override {
    dirFd_ = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd_, 0);
  }
  void TearDown() override { close(dirFd_); }

  void File(const std::string& name, const std::string& content = "") {
    fs::create_directories((dir_ / name).parent_path());
    WriteFileBytes(dir_ / name, content);
  }
  void Directory(const std::string& name) { fs::create_directories(dir_ / name); }
  void Link(const std::string& name, const std::string& target) {
    fs::create_symlink(target, dir_ / name);
  }

  // The directory and descriptors; no host services.
  fzcmd::Context Writing(int out, int err) const {
    fzcmd::Context context;
    context.directory = dirFd_;
    context.out = out;
    context.err = err;
    return context;
  }

  Outcome Run(std::string_view line) {
    int out = open((capture_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open((capture_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Status status = fzcmd::RunLine(line, Writing(out, err));
    close(out);
    close(err);
    return {status, ReadFileBytes(capture_ / "out"), ReadFileBytes(capture_ / "err")};
  }

  std::map<std::string, std::string> Tree() { return SnapshotTree(dir_.path()); }

  TempDir dir_;
  TempDir capture_;
  int dirFd_ = -1;
};

const std::string kNotFound = "File not found\r\n";

struct DirCase {
  std::string line;
  std::string listing;  // empty: nothing matches
  bool alsoUnlisted = false;  // matches the name with a line break too
};

TEST_F(Fzcmd, DirListsBareNamesOfMatchingRegularFilesSorted) {
  File("Alpha.TXT");
  File("beta.txt");
  File("README");
  File(".hidden");
  File(".hidden.txt");
  File("with blank.txt");
  File("caf\xc3\xa9.txt");
  File("\xc3\xa9t\xc3\xa9.txt");  // sorts after every ASCII name
  File("ctl\x01.txt");
  File("ctl\n.txt");
  File("sub/Inner.txt");
  File("sub/.dot.txt");
  Directory("dir.txt");
  Link("link.txt", "beta.txt");
  ASSERT_EQ(mkfifo((dir_ / "fifo.txt").c_str(), 0644), 0);

  const std::string txt =
      "Alpha.TXT\r\nbeta.txt\r\ncaf\xc3\xa9.txt\r\nctl\x01.txt\r\nwith blank.txt\r\n\xc3\xa9t\xc3\xa9.txt\r\n";
  const std::string all = "Alpha.TXT\r\nREADME\r\nbeta.txt\r\ncaf\xc3\xa9.txt\r\nctl\x01.txt\r\nwith blank.txt\r\n"
                          "\xc3\xa9t\xc3\xa9.txt\r\n";
  // A name holding a line break cannot be a line of the listing: it is named
  // in a message instead, its control bytes spelt out.
  const std::string unlisted = "Not listed, its name holds a line break: ctl^J.txt\r\n";
  const DirCase cases[] = {
      {"DIR /B *.txt", txt, true},
      {"dir /b *.TXT", txt, true},
      {"DIR /B    *.txt   ", txt, true},
      {"DIR /B *.*", all, true},
      {"DIR /B *", all, true},
      {"DIR /B", all, true},
      {"DIR /B alpha.txt", "Alpha.TXT\r\n"},
      {"DIR /B ?ETA.*", "beta.txt\r\n"},
      {"DIR /B readme.*", "README\r\n"},
      {"DIR /B .*", ".hidden\r\n.hidden.txt\r\n"},
      {"DIR /B with blank.txt", "with blank.txt\r\n"},
      {"DIR /B caf\xc3\xa9.TXT", "caf\xc3\xa9.txt\r\n"},
      {"DIR /B sub/*", "Inner.txt\r\n"},
      {"DIR /B SUB\\*.TXT", "Inner.txt\r\n"},
      {"DIR /B sub/", "Inner.txt\r\n"},
      {"DIR /B sub\\.*", ".dot.txt\r\n"},
      {"DIR /B    ", ""},
      {"DIR /B nomatch*", ""},
      {"DIR /B link.txt", ""},
      {"DIR /B dir.txt", ""},
      {"DIR /B fifo.txt", ""},
      {"DIR /B ctl?.txt", "ctl\x01.txt\r\n", true},
      {"DIR /B CAF\xc3\x89.txt", ""},  // only ASCII letters fold
      {"DIR /B nosuchdir/*", ""},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.line);
    Outcome r = Run(c.line);
    EXPECT_EQ(r.out, c.listing);
    EXPECT_EQ(r.err, c.listing.empty() ? kNotFound : c.alsoUnlisted ? unlisted : "");
    EXPECT_EQ(r.status, c.listing.empty() ? Status::Failed : Status::Ok);
  }
}

// A listing far longer than one write: every name once, in order, whether
// it goes to a descriptor or to a host that shows it (in one piece), and a
// write that fails is told, not passed over.
TEST_F(Fzcmd, ALongListingIsWholeAndInOrderWhereverItGoes) {
  std::vector<std::string> names;
  for (int i = 0; i < 2500; ++i) names.push_back("a long name, number " + std::to_string(i) + (i % 7 ? ".txt" : ".TXT"));
  for (const std::string& name : names) File(name);
  File("other.dat");
  std::sort(names.begin(), names.end());
  std::string whole;
  for (const std::string& name : names) whole += name + "\r\n";
  ASSERT_GT(whole.size(), 64u * 1024);

  Outcome toFile = Run("DIR /B *.txt");
  EXPECT_EQ(toFile.status, Status::Ok);
  EXPECT_EQ(toFile.out, whole);
  EXPECT_EQ(toFile.err, "");

  std::vector<std::string> shown;
  fzcmd::Context host = Writing(-1, -1);
  host.showOut = [&](std::string_view b) { shown.emplace_back(b); };
  EXPECT_EQ(fzcmd::RunLine("DIR /B *.txt", host), Status::Ok);
  EXPECT_EQ(shown, std::vector<std::string>{whole});

  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::string err;
  int failed = 0;
  fzcmd::Context cut = Writing(full, -1);
  cut.showErr = [&](std::string_view b) { err += b; };
  cut.outputFailed = [&](int error) { failed = error; };
  EXPECT_EQ(fzcmd::RunLine("DIR /B *.txt", cut), Status::Failed);
  close(full);
  EXPECT_EQ(err, "Insufficient disk space\r\n");
  EXPECT_EQ(failed, ENOSPC);
}

TEST(FzcmdPattern, MatchesLikeTheListingDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const std::string manyA(200, 'a');
  const Case cases[] = {
      {"*.*", "README", true},        {"*.*", "a.b.c", true},
      {"a*.*", "abc", true},          {"*.txt", "a.txt.bak", false},
      {"?", "ab", false},             {"a?c", "a\xff" "c", true},
      {"*a*a*a*a*a*a*b", manyA.c_str(), false},
      {"A*Z", "abcz", true},          {"*", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fzcmd::MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

struct RedirectCase {
  std::string line;
  std::map<std::string, std::optional<std::string>> files;  // afterwards; nullopt: absent
  std::string err;
};

TEST_F(Fzcmd, RedirectionOnlyAtTheEndAndOnlyTheLastCounts) {
  const RedirectCase cases[] = {
      {"DIR /B beta.txt>>T", {{"T", "old\r\nbeta.txt\r\n"}}, ""},
      {"DIR /B beta.txt>T", {{"T", "beta.txt\r\n"}}, ""},
      {"DIR /B beta.txt>>NEW", {{"NEW", "beta.txt\r\n"}}, ""},
      // Messages never land in the target.
      {"DIR /B nomatch>>NEW", {{"NEW", ""}}, kNotFound},
      {"DIR /B beta.txt>>X>>T", {{"T", "old\r\n"}, {"X", std::nullopt}}, kNotFound},
      {"DIR /B beta.txt >> T", {{"T", "old\r\n"}}, kNotFound},
      {"DIR /B beta.txt>>", {{"T", "old\r\n"}}, kNotFound},
      // The target is found the way channels find names.
      {"DIR /B beta.txt>>temp.dir", {{"TEMP.DIR", "\r\nbeta.txt\r\n"}, {"temp.dir", std::nullopt}}, ""},
      // A line the interpreter refuses opens no target.
      {"DIR beta.txt>>NEW", {{"NEW", std::nullopt}}, "Invalid switch\r\n"},
      {"DIR /X beta.txt>>NEW", {{"NEW", std::nullopt}}, "Invalid switch\r\n"},
      {"FROB beta.txt>>NEW", {{"NEW", std::nullopt}}, "Bad command or file name\r\n"},
  };
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.line);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry);
    File("beta.txt");
    File("T", "old\r\n");
    File("TEMP.DIR", "\r\n");
    Outcome r = Run(c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    for (const auto& [name, content] : c.files) {
      if (content) EXPECT_EQ(ReadFileBytes(dir_ / name), *content) << name;
      else EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    }
  }
}

struct ChangeCase {
  std::string line;
  std::map<std::string, std::optional<std::string>> changes;  // nullopt: gone
  std::string err;
};

class FzcmdChanges : public Fzcmd {
 protected:
  // Runs each line on a fresh copy of the set-up and compares the whole tree.
  void Check(const std::vector<ChangeCase>& cases, const std::function<void()>& setup) {
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(c.line);
      for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry);
      setup();
      auto expected = Tree();
      for (const auto& [name, content] : c.changes) {
        if (content) expected[name] = "file:" + *content;
        else expected.erase(name);
      }
      Outcome r = Run(c.line);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.status, c.err.empty() ? Status::Ok : Status::Failed);
      EXPECT_EQ(Tree(), expected);
    }
  }
};

TEST_F(FzcmdChanges, DelRemovesMatchingRegularFilesOnly) {
  auto setup = [this] {
    File("a.txt", "A");
    File("b.log", "B");
    File("c.log", "C");
    File("T.TMP", "upper");
    File("t.tmp", "lower");
    File("sub/x.log", "X");
    Directory("d.log");
    Link("l.log", "a.txt");
    // Names that mean an entry which is no file, beside a file of another case.
    Directory("X.DAT");
    File("x.dat", "x");
    Link("Y.DAT", "a.txt");
    File("y.dat", "y");
    Directory("Z.DAT");
    File("z.dat", "z");
  };
  Check({
            {"DEL a.txt", {{"a.txt", std::nullopt}}, ""},
            {"ERASE A.TXT", {{"a.txt", std::nullopt}}, ""},
            {"del *.LOG", {{"b.log", std::nullopt}, {"c.log", std::nullopt}}, ""},
            {"DEL sub\\*.log", {{"sub/x.log", std::nullopt}}, ""},
            // The exact name first, as channels find it; the other spelling stays.
            {"DEL T.TMP", {{"T.TMP", std::nullopt}}, ""},
            {"DEL TEMP.TMP", {}, kNotFound},
            {"DEL d.log", {}, kNotFound},
            {"DEL l.log", {}, kNotFound},
            // The exact name, else the first case variant in byte order, is what
            // is meant, whatever it is; another spelling is never taken instead.
            {"DEL X.DAT", {}, kNotFound},
            {"DEL Y.DAT", {}, kNotFound},
            {"DEL z.DAT", {}, kNotFound},
            {"DEL x.dat", {{"x.dat", std::nullopt}}, ""},
            {"DEL  a.txt", {}, kNotFound},  // the name is the rest of the line, blank and all
            {"DEL", {}, "Required parameter missing\r\n"},
        },
        setup);
}

TEST_F(FzcmdChanges, RenameMovesOneFileInItsDirectoryAndNeverReplaces) {
  auto setup = [this] {
    File("a.txt", "A");
    File("b.txt", "B");
    File("with blank.txt", "W");
    File(" lead", "L");
    File("sub/inner.txt", "I");
    Directory("D.TXT");
    File("d.txt", "D");
  };
  Check({
            {"RENAME a.txt new.txt", {{"a.txt", std::nullopt}, {"new.txt", "A"}}, ""},
            {"ren A.TXT new.txt", {{"a.txt", std::nullopt}, {"new.txt", "A"}}, ""},
            {"RENAME with blank.txt w.txt", {{"with blank.txt", std::nullopt}, {"w.txt", "W"}}, ""},
            {"RENAME  lead x", {{" lead", std::nullopt}, {"x", "L"}}, ""},
            {"RENAME sub/inner.txt moved.txt",
             {{"sub/inner.txt", std::nullopt}, {"sub/moved.txt", "I"}},
             ""},
            {"RENAME a.txt b.txt", {}, "Duplicate file name\r\n"},
            {"RENAME a.txt a.txt", {}, "Duplicate file name\r\n"},
            {"RENAME a.txt sub/x.txt", {}, "Invalid parameter\r\n"},
            {"RENAME a*.txt x", {}, "Invalid parameter\r\n"},
            {"RENAME missing.txt x", {}, kNotFound},
            {"RENAME sub x", {}, kNotFound},
            {"RENAME D.TXT x", {}, kNotFound},
            {"RENAME d.txt x", {{"d.txt", std::nullopt}, {"x", "D"}}, ""},
            {"RENAME a.txt", {}, "Required parameter missing\r\n"},
        },
        setup);
}

TEST_F(Fzcmd, SessionRunsLineByLineUntilExit) {
  File("a.txt");
  File("gone.txt");
  File("keep.txt");
  TempDir input;
  WriteFileBytes(input / "in", "dir /b a.txt>>OUT\r\nDEL gone.txt\n\nEXIT\nDEL keep.txt\n");
  int in = open((input / "in").c_str(), O_RDONLY | O_CLOEXEC);
  int out = open((capture_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_EQ(fzcmd::RunSession(in, Writing(out, out)), 0);
  close(in);
  close(out);
  EXPECT_EQ(ReadFileBytes(dir_ / "OUT"), "a.txt\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "gone.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "keep.txt"));
  EXPECT_EQ(ReadFileBytes(capture_ / "out"), ">>>>");  // one prompt per line read
}

TEST_F(Fzcmd, SessionRunsALastLineWithoutLineEnd) {
  File("gone.txt");
  TempDir input;
  WriteFileBytes(input / "in", "DEL gone.txt");
  int in = open((input / "in").c_str(), O_RDONLY | O_CLOEXEC);
  int out = open((capture_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_EQ(fzcmd::RunSession(in, Writing(out, out)), 0);
  close(in);
  close(out);
  EXPECT_FALSE(fs::exists(dir_ / "gone.txt"));
}

}  // namespace
}  // namespace fz::testing
