/*
 * Runs shell commands through RunShellCommand and checks their output, the files they leave and
 * the errors they raise. The ChildRun fixture gives each test a scratch current directory, a
 * second directory for helper files, and an environment list without COMSPEC or NO87, so a test
 * decides which interpreter is used. Run points handles 0 to 2 at files for one call and returns
 * what reached them, followed by what the system double collected. Several tests repeat their
 * steps with the interpreter in this process and as a child, so both must give the same results.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/error.h"
#include "runtime/shell.h"
#include "tests/support/fake_system.h"
#include "tests/support/run_program.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/raised.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

// Puts a file on one of this process's standard handles until destroyed.
class HandleRedirect {
 public:
  HandleRedirect(int handle, const fs::path& file, int flags) : handle_(handle) {
    // The saved copy is taken before dup2 overwrites the handle. It gets number 10 or higher,
    // clear of the standard handles, and is close-on-exec so that a started child does not inherit
    // it.
    saved_ = fcntl(handle, F_DUPFD_CLOEXEC, 10);
    int fd = open(file.c_str(), flags | O_CLOEXEC, 0644);
    // dup2 does not carry close-on-exec over to the new handle, so a child does inherit the
    // redirected one.
    dup2(fd, handle);
    close(fd);
  }
  ~HandleRedirect() {
    // Restoring comes first, because saved_ is the only reference this object holds to the former
    // file.
    dup2(saved_, handle_);
    close(saved_);
  }
  // A copy would restore the handle and close saved_ a second time.
  HandleRedirect(const HandleRedirect&) = delete;
  HandleRedirect& operator=(const HandleRedirect&) = delete;

 private:
  int handle_;
  int saved_;
};

struct Captured {
  std::string out;
  std::string err;
};

// Real children, run from a scratch directory made current for the test.
class ChildRun : public ::testing::Test {
 protected:
  ChildRun() {
    system_.location = std::nullopt;
    fake_.terminal.present = false;
    for (const std::string& entry : ProcessEnvironment())
      if (entry.rfind("COMSPEC=", 0) != 0 && entry.rfind("NO87=", 0) != 0)
        system_.environment.push_back(entry);
    // The old directory is held as a handle, so the destructor can return to it with fchdir
    // without needing its path.
    savedCwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(chdir(work_.path().c_str()), 0);
  }
  ~ChildRun() override {
    // The destructor body runs before the members are destroyed, so work_ is no longer the current
    // directory when its TempDir goes.
    EXPECT_EQ(fchdir(savedCwd_), 0);
    close(savedCwd_);
  }

  // Runs the command with this process's standard handles on files; what the
  // commands wrote through the System double (when they ran here) follows.
  Captured Run(const std::string& command, const std::string& input = "") {
    WriteFileBytes(tools_ / "stdin", input);
    // The double keeps its text across calls, so the lengths before this call mark where the new
    // text begins. With 20 characters already there, substr(20) returns just what this call added.
    std::string out = system_.Stdout();
    std::string err = system_.errors;
    // Text still buffered by stdio would otherwise be flushed into the capture files.
    std::fflush(stdout);
    std::fflush(stderr);
    {
      // The inner block ends before the files are read, so the handles are already restored by
      // then. Inside it, out and err name the redirects and hide the strings of the same name.
      HandleRedirect in(0, tools_ / "stdin", O_RDONLY);
      HandleRedirect out(1, tools_ / "stdout", O_WRONLY | O_CREAT | O_TRUNC);
      HandleRedirect err(2, tools_ / "stderr", O_WRONLY | O_CREAT | O_TRUNC);
      RunShellCommand(Text(command));
    }
    return {ReadFileBytes(tools_ / "stdout") + system_.Stdout().substr(out.size()),
            ReadFileBytes(tools_ / "stderr") + system_.errors.substr(err.size())};
  }

  // The bundled commands in this process, or the fzcmd program as a child.
  void Interpreter(bool child) {
    // Earlier entries go first, so repeated switching leaves at most one COMSPEC, and none when
    // child is false.
    std::erase_if(system_.environment, [](const std::string& e) { return e.rfind("COMSPEC=", 0) == 0; });
    if (child) system_.environment.push_back("COMSPEC=" + BuildPath("fzcmd"));
  }

  void Script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    WriteFileBytes(path, "#!/bin/sh\n" + body);
    // The owner's execute bit lets the script be started directly; the mode comes to 0744.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  void ClearWork() {
    // Only the contents are removed, since the directory itself is the current one.
    for (const auto& entry : fs::directory_iterator(work_.path())) fs::remove_all(entry);
  }

  TempDir work_;
  TempDir tools_;
  FakePlatform fake_;
  FakeSystem& system_ = fake_.system;
  int savedCwd_ = -1;
};

TEST_F(ChildRun, BundledInterpreterDoesWhatTheToolReliesOn) {
  for (bool child : {false, true}) {
  SCOPED_TRACE(child ? "child" : "in this process");
  Interpreter(child);
  ClearWork();
  WriteFileBytes(work_ / "TEMP.DIR", "\r\n");
  WriteFileBytes(work_ / "a.txt", "A\r\n\x1a\0z");
  WriteFileBytes(work_ / "b.txt", "B");
  WriteFileBytes(work_ / "TEMP.TMP", "old");

  EXPECT_EQ(Run("DIR /B *.txt>>TEMP.DIR").err, "");
  // The redirection appends: the initial line end stays in front, and TEMP.DIR and TEMP.TMP do not
  // match *.txt.
  EXPECT_EQ(ReadFileBytes(work_ / "TEMP.DIR"), "\r\na.txt\r\nb.txt\r\n");
  Run("DEL TEMP.TMP");
  EXPECT_FALSE(fs::exists(work_ / "TEMP.TMP"));
  // A missing file is no failure of the call; the message goes to the display.
  EXPECT_EQ(Run("DEL TEMP.TMP").err, "File not found\r\n");
  Run("RENAME a.txt TEMP.TMP");
  EXPECT_FALSE(fs::exists(work_ / "a.txt"));
  EXPECT_EQ(ReadFileBytes(work_ / "TEMP.TMP"), "A\r\n\x1a\0z");
  }
}

TEST_F(ChildRun, ComspecThatCannotStartRaisesIllegalFunctionCallOnEveryCall) {
  WriteFileBytes(tools_ / "plain", "#!/bin/sh\n");
  // These include a path that does not exist, a directory, a script that is given no execute
  // permission here, and a path below a regular file.
  const std::string cases[] = {(tools_ / "missing").string(), tools_.path().string(),
                               (tools_ / "plain").string(), (tools_ / "plain/x").string(), ""};
  for (const std::string& comspec : cases) {
    SCOPED_TRACE(comspec);
    system_.environment.push_back("COMSPEC=" + comspec);
    // The second call shows that a failed start leaves nothing behind that changes the next
    // result.
    for (int call = 0; call < 2; ++call) {
      ResetErrorState();
      EXPECT_EQ(RaisedError([] { RunShellCommand("DEL TEMP.TMP"); }), RunError::IllegalFunctionCall);
    }
    system_.environment.pop_back();
  }
}

TEST_F(ChildRun, ChildGetsTheLineAsOneArgumentAndOnlyTheStandardHandles) {
  fs::path probe = tools_ / "probe";
  // The probe reports each argument in brackets on its own line, then one variable, then its open
  // handles with the files they point to.
  Script(probe,
         "{ for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
         "  printf 'FZ_PROBE=%s\\n' \"$FZ_PROBE\"\n"
         "  ls -l /proc/self/fd/; } > \"$FZ_REPORT\"\n"
         "echo probe-out; echo probe-err >&2\n");
  system_.environment.push_back("COMSPEC=" + probe.string());
  system_.environment.push_back("FZ_PROBE=yes");
  system_.environment.push_back("FZ_REPORT=" + (tools_ / "report").string());
  int hidden = open((tools_ / "secret-cloexec").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  // Opened without close-on-exec, so this one would pass to the child unless the code that starts
  // it prevents that. Both file names contain "secret-", which the handle listing would show.
  int plain = open((tools_ / "secret-plain").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(hidden, 0);
  ASSERT_GE(plain, 0);

  const std::string command = " Dir /b 'q' \"dq\" $HOME `id` %PATH% & | ; <x\t>>TEMP.DIR ";
  Captured c = Run(command);
  std::string report = ReadFileBytes(tools_ / "report");
  // The text must arrive as a single argument after /C, with its blanks, tab, quotes and operators
  // unchanged.
  EXPECT_EQ(report.rfind("[/C]\n[" + command + "]\nFZ_PROBE=yes\n", 0), 0u) << report;
  EXPECT_EQ(report.find("secret-"), std::string::npos) << report;
  EXPECT_EQ(c.out, "probe-out\n");
  EXPECT_EQ(c.err, "probe-err\n");
  // Still open here, and untouched.
  EXPECT_NE(fcntl(hidden, F_GETFD), -1);
  EXPECT_NE(fcntl(plain, F_GETFD), -1);

  // An empty command passes no arguments, not even /C, so the report begins directly with the
  // variable.
  Run("");
  EXPECT_EQ(ReadFileBytes(tools_ / "report").rfind("FZ_PROBE=yes\n", 0), 0u);
  close(hidden);
  close(plain);
}

TEST_F(ChildRun, EmptyCommandRunsTheInterpreterUntilItEnds) {
  for (bool child : {false, true}) {
  SCOPED_TRACE(child ? "child" : "in this process");
  Interpreter(child);
  ClearWork();
  WriteFileBytes(work_ / "a.txt", "");
  Captured c = Run("", "DIR /B *.txt>>OUT\nDEL nothing\nEXIT\nDEL a.txt\n");
  EXPECT_EQ(ReadFileBytes(work_ / "OUT"), "a.txt\r\n");
  EXPECT_TRUE(fs::exists(work_ / "a.txt"));
  EXPECT_EQ(c.err, "File not found\r\n");
  std::string prompt = fs::canonical(work_.path()).string() + ">";
  // One prompt each for DIR, DEL and EXIT. EXIT ends the reading, so the fourth line gets no
  // prompt and a.txt survives.
  EXPECT_EQ(c.out, prompt + prompt + prompt);
  }
}

enum class Kind { Listing, Rename };

struct HostileCase {
  Kind kind;
  std::string text;      // the list line, or the name to rename
  std::string appended;  // what the listing adds to TEMP.DIR
  std::string moved;     // the file that becomes TEMP.TMP, if any
};

TEST_F(ChildRun, ListLinesAndNamesNeverActAsOperators) {
  Script(tools_ / "bin" / "pwn", "touch \"$FZ_MARKER\"\n");
  fs::path marker = tools_ / "PWNED";
  // The directory holding pwn goes first on PATH, so a shell that interpreted the text would find
  // it and create the marker.
  for (std::string& entry : system_.environment)
    if (entry.rfind("PATH=", 0) == 0) entry = "PATH=" + (tools_ / "bin").string() + ":" + entry.substr(5);
  system_.environment.push_back("FZ_MARKER=" + marker.string());
  system_.environment.push_back("VAR=a.txt");

  // Some names are themselves operator text, so a literal reading finds the file. X is there to
  // show whether a redirection inside the text wrote to it.
  const std::vector<std::string> files = {"a.txt", "b.txt", "X",      "a&b",   "a;b",   "a|b",
                                          "a<b",   "a>b",   "$(pwn)", "`pwn`", "%VAR%", "q\"q"};
  // Text that names an existing file is listed or renamed as it stands; the other texts must have
  // no effect. For example "a&b" adds one line to TEMP.DIR, while "*.txt & pwn" adds none.
  const HostileCase cases[] = {
      {Kind::Listing, "*.txt & pwn", "", ""},
      {Kind::Listing, "a&b", "a&b\r\n", ""},
      {Kind::Listing, "*.txt;pwn", "", ""},
      {Kind::Listing, "a;b", "a;b\r\n", ""},
      {Kind::Listing, "*.txt | pwn", "", ""},
      {Kind::Listing, "a|b", "a|b\r\n", ""},
      {Kind::Listing, "<b.txt", "", ""},
      {Kind::Listing, "a<b", "a<b\r\n", ""},
      {Kind::Listing, "*.txt >b.txt", "", ""},
      {Kind::Listing, "a>b", "a>b\r\n", ""},
      {Kind::Listing, "*.txt>>X", "", ""},
      {Kind::Listing, "a.txt >>X ", "", ""},
      {Kind::Listing, "X>>", "", ""},
      {Kind::Listing, "$(pwn)", "$(pwn)\r\n", ""},
      {Kind::Listing, "$(pwn).txt", "", ""},
      {Kind::Listing, "`pwn`", "`pwn`\r\n", ""},
      {Kind::Listing, "%VAR%", "%VAR%\r\n", ""},
      {Kind::Listing, "\"a.txt\"", "", ""},
      {Kind::Listing, "q\"q", "q\"q\r\n", ""},
      {Kind::Listing, "a.txt\npwn", "", ""},
      {Kind::Listing, "a.txt\r\nDEL b.txt", "", ""},
      {Kind::Listing, "*\nDEL *", "", ""},
      {Kind::Rename, "a&b", "", "a&b"},
      {Kind::Rename, "$(pwn)", "", "$(pwn)"},
      {Kind::Rename, "a.txt & DEL b.txt", "", ""},
      {Kind::Rename, "a.txt>>X", "", ""},
      {Kind::Rename, "a.txt\nDEL b.txt", "", ""},
      {Kind::Rename, "`pwn`;b.txt", "", ""},
  };
  for (bool child : {false, true})
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.text);
    SCOPED_TRACE(child ? "child" : "in this process");
    Interpreter(child);
    ClearWork();
    // Each file's content carries its name, so a rename of the wrong file shows in the comparison.
    for (const std::string& name : files) WriteFileBytes(work_ / name, "content of " + name);
    WriteFileBytes(work_ / "TEMP.DIR", "\r\n");
    // The expectation starts from the tree before the command and changes only where the case says
    // so.
    auto expected = SnapshotTree(work_.path());
    if (c.kind == Kind::Listing) {
      expected["TEMP.DIR"] = "file:\r\n" + c.appended;
      Run("DIR /B " + c.text + ">>TEMP.DIR");
    } else {
      if (!c.moved.empty()) {
        expected["TEMP.TMP"] = expected[c.moved];
        expected.erase(c.moved);
      }
      Run("RENAME " + c.text + " TEMP.TMP");
    }
    // Comparing the whole tree also catches stray new files, deletions and changed contents.
    EXPECT_EQ(SnapshotTree(work_.path()), expected);
    // The marker lies outside the work directory, so the snapshot cannot show it.
    EXPECT_FALSE(fs::exists(marker));
  }
}

}  // namespace
}  // namespace fz::testing
