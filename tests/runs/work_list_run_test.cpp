// The work list as the real programs make it: whole or no run, written only
// into the file the run made, and never a message among its names.
//
//   cut short     a file size limit, a descriptor limit, in this process and
//                 through fzcmd as a child; fzcmd's own statuses for it; a
//                 child's cut line, its statuses and SIGXFSZ
//   swapped       TEMP.DIR made a link between two listings, or a link, a
//                 second name or a FIFO just before a child
//   not ours      TEMP.DIR another user's or writable by others
//   no streams    standard input, output and error all closed
//   names         every name the directory holds, as a match and as its
//                 exact line; one with a line break; a line with a zero byte;
//                 no descriptor left for the list file
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/attributes.h"
#include "tests/support/fixtures.h"
#include "tests/support/other_user.h"
#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const char* const kPrlimit = "/usr/bin/prlimit";

// Every regular file but the scratch files, as the run found or left them.
Files UserFiles(const fs::path& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (e.is_regular_file() && name != "TEMP.DIR" && name != "TEMP.TMP") files[name] = ReadFileBytes(e.path());
  }
  return files;
}

std::vector<std::string> ComspecFzcmd() { return {"COMSPEC=" + BuildPath("fzcmd")}; }

// A program of the build under prlimit's `limit` in `dir`, holding no
// descriptor but the standard streams (a descriptor limit counts the ones it
// inherits).
RunResult RunLimited(const fs::path& dir, const std::string& limit, const std::vector<std::string>& command,
                     const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> args = {limit};
  args.insert(args.end(), command.begin(), command.end());
  RunOptions options;
  options.directory = dir;
  options.environment = extraEnv;
  options.closeInherited = true;
  return RunProgram(kPrlimit, args, options);
}

TEST(WorkList, AListingCutShortEndsTheRunBeforeAnyFileIsTagged) {
  if (!fs::exists(kPrlimit)) GTEST_SKIP() << "prlimit is not installed";
  Files forty, many;
  for (int i = 1; i <= 40; ++i) forty[(i < 10 ? "f0" : "f") + std::to_string(i) + ".dat"] = "x";
  for (int i = 1000; i < 3000; ++i) many["a long name, number " + std::to_string(i) + ".dat"] = "x";
  struct Case {
    const char* what;
    Files files;
    std::string limit;
    int status;
    const char* report;
    bool alsoThroughChild;  // a child starts with few descriptors of its own
  };
  const std::vector<Case> cases = {
      {"forty names past a file size limit", forty, "--fsize=200", 61, "Disk full", true},
      {"a long listing past a file size limit after its first write", many, "--fsize=40000", 61, "Disk full",
       true},
      // The limit falls just after "zzkeep" of "zzkeep.dat": taken as a name,
      // the cut line would tag a file the list never named.
      {"a last line cut to the name of an unlisted file",
       {{"aaaa.dat", "a"}, {"zzkeep.dat", "listed"}, {"zzkeep", "not listed"}},
       "--fsize=" + std::to_string(2 + 10 + 6), 61, "Disk full", true},
      {"too few descriptors to read the directory", {{"a.dat", "a"}, {"b.dat", "b"}, {"c.dat", "c"}},
       "--nofile=6", 67, "Too many files", false},
  };
  for (const Case& c : cases) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' run-time needs descriptors of its own and dies without.
    if (c.limit.starts_with("--nofile")) continue;
#endif
    for (bool child : {false, true}) {
      if (child && !c.alsoThroughChild) continue;
      SCOPED_TRACE(std::string(c.what) + (child ? ", fzcmd as a child" : ", in process"));
      TempDir dir;
      Files files = c.files;
      files["L"] = "*.dat\r\n";
      for (const auto& [name, bytes] : files) WriteFileBytes(dir / name, bytes);
      RunResult r = RunLimited(dir.path(), c.limit, {BuildPath("fenzulik"), "L"},
                               child ? ComspecFzcmd() : std::vector<std::string>{});
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exitStatus, c.status) << r.out;
      EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
      EXPECT_EQ(UserFiles(dir.path()), files);
      // What was written stays, and is the start of the whole listing.
      std::string whole = "\r\n";
      for (const auto& [name, bytes] : files)
        if (name.ends_with(".dat")) whole += name + "\r\n";
      std::string kept = ReadFileBytes(dir / "TEMP.DIR");
      EXPECT_LT(kept.size(), whole.size());
      EXPECT_EQ(whole.compare(0, kept.size(), kept), 0) << kept;
    }
  }
}

TEST(WorkList, FzcmdEndsWithAStatusOfItsOwnWhenAListingIsCutShort) {
  if (!fs::exists(kPrlimit)) GTEST_SKIP() << "prlimit is not installed";
  struct Case {
    std::string limit;
    int status;
  };
  // Beside the standard streams, room for the target only: the directory
  // cannot be read.
  for (const Case& c : {Case{"--fsize=10", 61}, Case{"--nofile=4", 67}}) {
    SCOPED_TRACE(c.limit);
    TempDir dir;
    for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"}) WriteFileBytes(dir / name, "");
    RunResult r = RunLimited(dir.path(), c.limit, {BuildPath("fzcmd"), "/C", "DIR /B *.txt>>LIST"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_NE(r.err, "");
  }
  // A pattern that matches nothing is no cut listing.
  TempDir dir;
  RunOptions options;
  options.directory = dir.path();
  EXPECT_EQ(RunProgram(BuildPath("fzcmd"), {"/C", "DIR /B *.none>>LIST"}, options).exitStatus, 1);
}

TEST(WorkList, AChildsListingIsTakenOnlyWholeAndItsStatusForACutListingEndsTheRun) {
  struct Case {
    const char* what;
    const char* onListing;  // shell commands the interpreter runs for a DIR
    int status;
  };
  const Case cases[] = {
      {"a listing that ends inside a line", "printf 'a.d' >> TEMP.DIR", 75},
      {"fzcmd's status for a full disk", "exit 61", 61},
      {"fzcmd's status for too many files", "exit 67", 67},
      {"fzcmd's status for a device fault", "exit 57", 57},
      {"ended by a file size limit", "kill -XFSZ $$", 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, tools;
    const fs::path interpreter = tools / "interpreter";
    WriteFileBytes(interpreter, std::string("#!/bin/sh\ncase \"$2\" in DIR*) ") + c.onListing + " ;; esac\n");
    fs::permissions(interpreter, fs::perms::owner_all);
    const Files files = {{"a.dat", "a"}, {"L", "a.dat\r\n"}};
    for (const auto& [name, bytes] : files) WriteFileBytes(dir / name, bytes);
    RunOptions options;
    options.directory = dir.path();
    options.environment = {"COMSPEC=" + interpreter.string()};
    RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
    EXPECT_EQ(r.exitStatus, c.status) << r.out;
    EXPECT_EQ(UserFiles(dir.path()), files);
  }
}

// Opens a FIFO for writing once its reader is there; -1 after a few seconds.
int OpenFifoWriter(const fs::path& fifo) {
  for (int i = 0; i < 1000; ++i) {
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool WaitForContent(const fs::path& file, const std::string& part) {
  for (int i = 0; i < 1000; ++i) {
    if (ReadFileBytes(file).find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void SwapForLink(const fs::path& dir, const fs::path& victim) {
  fs::remove(dir / "TEMP.DIR");
  fs::create_symlink(victim, dir / "TEMP.DIR");
}

TEST(WorkList, ATemporaryDirMadeALinkBetweenListingsIsNeverWrittenThrough) {
  // In this process: the list file is a FIFO fed one buffer at a time, and
  // the name is swapped once the first listing is in.
  {
    SCOPED_TRACE("in process");
    TempDir dir, elsewhere;
    const fs::path victim = elsewhere / "victim";
    WriteFileBytes(victim, "victim\n");
    WriteFileBytes(dir / "a.dat", "a");
    WriteFileBytes(dir / "b.dat", "b");
    ASSERT_EQ(mkfifo((dir / "L").c_str(), 0644), 0);
    RunOptions options;
    options.directory = dir.path();
    StartedProgram tool(BuildPath("fenzulik"), {"L"}, options);
    int fifo = OpenFifoWriter(dir / "L");
    ASSERT_GE(fifo, 0);
    // Blank lines list nothing; they fill the tool's first read.
    std::string first = "a.dat\r\n";
    while (first.size() < 512) first += "\r\n";
    ASSERT_EQ(write(fifo, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_TRUE(WaitForContent(dir / "TEMP.DIR", "a.dat\r\n"));
    SwapForLink(dir.path(), victim);
    const std::string second = "b.dat\r\n";
    // The run may have ended already, seeing the swap at the first listing.
    signal(SIGPIPE, SIG_IGN);
    (void)!write(fifo, second.data(), second.size());
    close(fifo);
    RunResult r = tool.Wait();
    EXPECT_EQ(r.exitStatus, 75) << r.out;
    EXPECT_EQ(ReadFileBytes(victim), "victim\n");
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), "a");
    EXPECT_EQ(ReadFileBytes(dir / "b.dat"), "b");
  }
  // Through a child: an interpreter that swaps the name after its first listing.
  {
    SCOPED_TRACE("a COMSPEC child");
    TempDir dir, elsewhere, tools;
    const fs::path victim = elsewhere / "victim";
    WriteFileBytes(victim, "victim\n");
    WriteFileBytes(dir / "a.dat", "a");
    WriteFileBytes(dir / "b.dat", "b");
    WriteFileBytes(dir / "L", "a.dat\r\nb.dat\r\n");
    const fs::path interpreter = tools / "swapper";
    WriteFileBytes(interpreter, "#!/bin/sh\n" + BuildPath("fzcmd") + " \"$@\"; s=$?\n" +
                                    "case \"$2\" in DIR*) [ -e " + (tools / "done").string() + " ] || {\n" +
                                    "  : > " + (tools / "done").string() + "; rm -f TEMP.DIR; ln -s " +
                                    victim.string() + " TEMP.DIR; } ;; esac\nexit $s\n");
    fs::permissions(interpreter, fs::perms::owner_all);
    RunOptions options;
    options.directory = dir.path();
    options.environment = {"COMSPEC=" + interpreter.string()};
    RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
    EXPECT_EQ(r.exitStatus, 75) << r.out;
    EXPECT_EQ(ReadFileBytes(victim), "victim\n");
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), "a");
    EXPECT_EQ(ReadFileBytes(dir / "b.dat"), "b");
  }
}

// The run's end within `bound`; a run still going then is killed, and
// nothing is returned.
std::optional<RunResult> EndWithin(StartedProgram& run, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(run.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(run.pid(), SIGKILL);
      run.Wait();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return run.Wait();
}

std::string EntryFacts(const fs::path& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
         std::to_string(st.st_ino);
}

// The case the refusal is for: in a directory others may write, another user
// makes TEMP.DIR first, or leaves one they may write into. Nothing is listed
// into it, and it stays as they left it; the run's own earlier work list is
// taken again, whatever the umask it was made under.
TEST(WorkList, AWorkListAnotherUserOwnsOrMayWriteIsRefusedBeforeAnythingIsListed) {
  const bool root = geteuid() == 0;
  const group* ownGroup = getgrgid(getegid());
  const passwd* me = getpwuid(geteuid());
  const bool privateGroup = ownGroup && me && std::string(ownGroup->gr_name) == me->pw_name && !ownGroup->gr_mem[0];
  struct Case {
    const char* what;
    bool needs;  // root, or a private group of the runner's own, or nothing (false)
    std::function<void(const fs::path& temp)> make;
    std::string_view refusal;  // empty: taken
  };
  auto mode = [](unsigned bits) { return [bits](const fs::path& t) { ASSERT_EQ(chmod(t.c_str(), bits), 0); }; };
  const Case cases[] = {
      {"another user's, 0644", true,
       [](const fs::path& t) {
         ASSERT_EQ(chown(t.c_str(), kNobody, kNobody), 0);
         ASSERT_EQ(chmod(t.c_str(), 0644), 0);
       },
       refused::kOtherOwner},
      {"another user's, 0666", true,
       [](const fs::path& t) {
         ASSERT_EQ(chown(t.c_str(), kNobody, kNobody), 0);
         ASSERT_EQ(chmod(t.c_str(), 0666), 0);
       },
       refused::kOtherOwner},
      {"ours, others may write", false, mode(0646), refused::kOthersMayWrite},
      {"ours, 0664, a group of others", true,
       [](const fs::path& t) {
         ASSERT_EQ(chown(t.c_str(), geteuid(), kNobody), 0);
         ASSERT_EQ(chmod(t.c_str(), 0664), 0);
       },
       refused::kOthersMayWrite},
      {"ours, 0640, an access list letting another user write", false,
       [](const fs::path& t) {
         ASSERT_EQ(chmod(t.c_str(), 0640), 0);
         Setfacl({"-m", "u:" + std::to_string(kNobody) + ":rw", t.string()});
       },
       refused::kOthersMayWrite},
      {"ours, 0600", false, mode(0600), {}},
      {"ours, 0644", false, mode(0644), {}},
      // As an earlier build made it under a umask of 002.
      {"ours, 0664, the runner's own group alone", true, mode(0664), {}},
  };
  for (bool child : {false, true}) {
    for (const Case& c : cases) {
      if (c.needs && !(c.refusal.empty() ? privateGroup : root)) continue;
      SCOPED_TRACE(std::string(c.what) + (child ? ", fzcmd as a child" : ", in process"));
      TempDir dir;
      const Files files = {{"a.dat", "a"}, {"L", "*.dat\r\n"}};
      for (const auto& [name, bytes] : files) WriteFileBytes(dir / name, bytes);
      const std::string theirs = "\r\ntheirs.dat\r\n";
      WriteFileBytes(dir / "TEMP.DIR", theirs);
      c.make(dir / "TEMP.DIR");
      if (HasFatalFailure()) return;
      const std::string facts = EntryFacts(dir / "TEMP.DIR");
      RunOptions options;
      options.directory = dir.path();
      if (child) options.environment = ComspecFzcmd();
      RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
      if (c.refusal.empty()) {
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("a"));
        continue;
      }
      const std::string line = std::string(kWorkListRefused) + std::string(c.refusal) + "\r\n";
      EXPECT_EQ(r.exitStatus, 75) << r.out;
      EXPECT_EQ(r.out.rfind(line, 0), 0u) << r.out;
      EXPECT_EQ(UserFiles(dir.path()), files);
      EXPECT_EQ(ReadFileBytes(dir / "TEMP.DIR"), theirs);
      EXPECT_EQ(EntryFacts(dir / "TEMP.DIR"), facts);
    }
  }
  // Made by a run under the laxest umask: a run again takes it.
  TempDir dir;
  WriteFileBytes(dir / "a.dat", "a");
  WriteFileBytes(dir / "L", "*.dat\r\n");
  RunOptions options;
  options.directory = dir.path();
  RunResult first = RunProgram("/bin/sh", {"-c", "umask 000; exec " + BuildPath("fenzulik") + " L"}, options);
  EXPECT_EQ(first.exitStatus, 0) << first.out;
  RunResult again = RunProgram(BuildPath("fenzulik"), {"L"}, options);
  EXPECT_EQ(again.exitStatus, 0) << again.out;
  EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged(Tagged("a")));
}

// Another user's swap in the window before a child: TEMP.DIR made a link to
// a file of ours, a second name of one, or a FIFO, after the run's last look
// and before the child opens it by name. The list file is a FIFO, so that
// the first listing comes only once the run is past its look at the file it
// made. The child is never started on it, and nothing is written through it.
TEST(WorkList, AWorkListSwappedJustBeforeAChildIsNeverWrittenThrough) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& temp, const fs::path& victim);
  };
  const Case cases[] = {
      {"a symbolic link", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
      {"a hard link", [](const fs::path& t, const fs::path& v) { fs::create_hard_link(v, t); }},
      {"a FIFO", [](const fs::path& t, const fs::path&) { ASSERT_EQ(mkfifo(t.c_str(), 0644), 0); }},
  };
  signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, elsewhere;
    const fs::path victim = elsewhere / "victim";
    WriteFileBytes(victim, "victim\n");
    WriteFileBytes(dir / "a.dat", "a");
    ASSERT_EQ(mkfifo((dir / "L").c_str(), 0644), 0);
    RunOptions options;
    options.directory = dir.path();
    options.environment = ComspecFzcmd();
    StartedProgram tool(BuildPath("fenzulik"), {"L"}, options);
    int fifo = OpenFifoWriter(dir / "L");
    ASSERT_GE(fifo, 0);
    fs::remove(dir / "TEMP.DIR");
    c.plant(dir / "TEMP.DIR", victim);
    if (HasFatalFailure()) return;
    const std::string planted = EntryFacts(dir / "TEMP.DIR");
    (void)!write(fifo, "*.dat\r\n", 7);
    close(fifo);
    std::optional<RunResult> r = EndWithin(tool, std::chrono::seconds(20));
    // A child still waiting to open the FIFO is let go.
    if (int reader = open((dir / "TEMP.DIR").c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); reader >= 0)
      close(reader);
    ASSERT_TRUE(r) << "still running 20 s on";
    EXPECT_EQ(r->exitStatus, 75) << r->out;
    EXPECT_EQ(ReadFileBytes(victim), "victim\n");
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), "a");
    EXPECT_EQ(EntryFacts(dir / "TEMP.DIR"), planted);
  }
}

TEST(WorkList, WithEveryStandardStreamClosedNoMessageLandsInTheWorkList) {
  for (bool child : {false, true}) {
    SCOPED_TRACE(child ? "fzcmd as a child" : "in process");
    TempDir dir;
    WriteFileBytes(dir / "a.dat", "a");
    // The name of the interpreter's message for a pattern that matches nothing.
    WriteFileBytes(dir / "File not found", "keep");
    WriteFileBytes(dir / "L", "nomatch\r\na.dat\r\n");
    RunOptions options;
    options.directory = dir.path();
    options.closeStandardStreams = true;
    if (child) options.environment = ComspecFzcmd();
    RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
    ASSERT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("a"));
    EXPECT_EQ(ReadFileBytes(dir / "File not found"), "keep");
    EXPECT_EQ(ReadFileBytes(dir / "TEMP.DIR"), "\r\na.dat\r\n");
  }
}

// The names a typed file name may not hold, and what a listing makes of
// them: each is a file of its own, beside files that its characters would
// otherwise name or match. As a match and as its own exact line, in this
// process and through fzcmd as a child, only that file is tagged.
TEST(WorkList, EveryNameTheDirectoryHoldsIsTaggedAsAMatchAndAsItsExactLine) {
  const std::vector<std::string> names = {
      "a\"b.nc", "a+b.nc", "a,b.nc", "a:b.nc", "a;b.nc", "a<b.nc", "a=b.nc", "a>b.nc", "a[b.nc", "a]b.nc",
      "a|b.nc", "a*b.nc", "a?b.nc", "a\tb.nc", "a\\b.nc", " a b.nc", "g++.nc", "[.nc", "CONS:.nc"};
  // Files the names' characters would name, match or trim to.
  const std::vector<std::string> decoys = {"a", "b.nc", "aXb.nc", "a b.nc", "g.nc"};
  auto setUp = [&](const TempDir& dir) {
    for (const std::string& name : names) WriteFileBytes(dir / name, "n");
    for (const std::string& name : decoys) WriteFileBytes(dir / name, "d");
  };
  for (bool child : {false, true}) {
    SCOPED_TRACE(child ? "through a child" : "in process");
    const std::vector<std::string> env = child ? std::vector<std::string>{"COMSPEC=" + TestedPath("fzcmd")} : std::vector<std::string>{};
    {
      SCOPED_TRACE("as a match");
      TempDir dir;
      setUp(dir);
      WriteFileBytes(dir / "L", "*.nc\r\n");
      RunResult run = RunLimited(dir.path(), "--nofile=1024", {TestedPath("fenzulik"), "L"}, env);
      EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
      EXPECT_EQ(run.out.find("passed over"), std::string::npos) << run.out;
      for (const std::string& name : names) EXPECT_EQ(ReadFileBytes(dir / name), Tagged("n")) << name;
    }
    for (const std::string& name : names) {
      SCOPED_TRACE("as its line: " + name);
      TempDir dir;
      setUp(dir);
      WriteFileBytes(dir / "L", name + "\r\n");
      RunResult run = RunLimited(dir.path(), "--nofile=1024", {TestedPath("fenzulik"), "L"}, env);
      EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
      Files expected;
      for (const std::string& other : names) expected[other] = other == name ? Tagged("n") : "n";
      for (const std::string& other : decoys) expected[other] = "d";
      expected["L"] = name + "\r\n";
      EXPECT_EQ(UserFiles(dir.path()), expected) << run.out;
    }
  }
}

// A name with a CR or LF byte cannot be a line of the work list: the listing
// names it, its control bytes spelt out, and the file stays as it is.
TEST(WorkList, ANameWithALineBreakIsNamedNeverDroppedWithoutAWord) {
  for (bool child : {false, true}) {
    SCOPED_TRACE(child ? "through a child" : "in process");
    TempDir dir;
    WriteFileBytes(dir / "two\nlines.nc", "n");
    WriteFileBytes(dir / "cr\r.nc", "n");
    WriteFileBytes(dir / "plain.nc", "n");
    WriteFileBytes(dir / "L", "*.nc\r\n");
    RunResult run = RunLimited(dir.path(), "--nofile=1024", {TestedPath("fenzulik"), "L"},
                               child ? std::vector<std::string>{"COMSPEC=" + TestedPath("fzcmd")} : std::vector<std::string>{});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("Not listed, its name holds a line break: two^Jlines.nc\r\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Not listed, its name holds a line break: cr^M.nc\r\n"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(dir / "two\nlines.nc"), "n");
    EXPECT_EQ(ReadFileBytes(dir / "cr\r.nc"), "n");
    EXPECT_EQ(ReadFileBytes(dir / "plain.nc"), Tagged("n"));
  }
}

// No name holds a zero byte; dropped, the line would name another file. A
// list in UTF-16 holds one in every character.
TEST(WorkList, AListLineHoldingAZeroByteEndsTheRunBeforeAnyFileIsTagged) {
  using namespace std::string_literals;
  for (const std::string& list : {"ok.nc\r\na\0b\r\n"s, "o\0k\0.\0n\0c\0\r\0\n\0"s}) {
    TempDir dir;
    WriteFileBytes(dir / "ab", "n");
    WriteFileBytes(dir / "ok.nc", "n");
    WriteFileBytes(dir / "L", list);
    RunResult run = RunLimited(dir.path(), "--nofile=1024", {TestedPath("fenzulik"), "L"});
    EXPECT_EQ(run.exitStatus, 64) << run.out << run.err;
    EXPECT_NE(run.out.find("Bad file name"), std::string::npos) << run.out;
    EXPECT_EQ(ReadFileBytes(dir / "ab"), "n");
    EXPECT_EQ(ReadFileBytes(dir / "ok.nc"), "n");
  }
}

// With no descriptor left for it, the list file is there all the same: the
// run ends with Too many files, not File not found, and touches no file.
TEST(WorkList, AListFileWithNoDescriptorLeftIsTooManyFiles) {
  for (int limit : {5, 6, 7}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    WriteFileBytes(dir / "f.nc", "n");
    WriteFileBytes(dir / "L", "*.nc\r\n");
    RunResult run = RunLimited(dir.path(), "--nofile=" + std::to_string(limit), {TestedPath("fenzulik"), "L"});
    EXPECT_EQ(run.exitStatus, 67) << run.out << run.err;
    EXPECT_EQ(ReadFileBytes(dir / "f.nc"), "n");
  }
}

}  // namespace
}  // namespace fz::testing
