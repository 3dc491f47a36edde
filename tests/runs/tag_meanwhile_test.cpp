// The whole tool as a real child with its flushes slowed at will: another
// process changes a file's facts (bits, owner, an attribute, the access
// list) while the tool is held at one of its flushes, and the change stays,
// whichever flush it comes at. The batched program and the one built to take
// one file a batch; on the temporary directory's file system and a tmpfs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/attributes.h"
#include "tests/support/fixtures.h"
#include "tests/support/other_user.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

// The permission and special bits, in octal.
std::string Mode(const fs::path& f) {
  struct stat st {};
  EXPECT_EQ(lstat(f.c_str(), &st), 0) << f;
  std::ostringstream octal;
  octal << std::oct << (st.st_mode & 07777);
  return octal.str();
}

// No setfattr here (the attr package is not among the tests' needs); python3
// is, and sets one as directly.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

struct Change {
  const char* name;
  std::string command;  // a shell command, the files' names appended
  bool needsRoot;
  std::function<void(const fs::path&)> stays;
};

const std::vector<Change>& Changes() {
  static const std::vector<Change> changes = {
      {"narrowed", "chmod 600", false, [](const fs::path& f) { EXPECT_EQ(Mode(f), "600") << f; }},
      {"given_to_another_user", "chown " + std::to_string(kNobody), true,
       [](const fs::path& f) {
         struct stat st {};
         ASSERT_EQ(lstat(f.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, kNobody) << f;
       }},
      {"an_attribute_set",
       Python() + " -c 'import os, sys; [os.setxattr(f, \"user.mark\", b\"x\") for f in sys.argv[1:]]'", false,
       [](const fs::path& f) { EXPECT_EQ(AttributesOf(f)["user.mark"], "x") << f; }},
      {"an_access_list_entry_added", "setfacl -m u:" + std::to_string(kNobody) + ":---", false,
       [](const fs::path& f) {
         const std::string list = Getfacl(f);
         EXPECT_TRUE(list.find("user:" + std::to_string(kNobody) + ":---") != std::string::npos) << f << ":\n" << list;
       }},
      {"made_set_user", "chmod 4755", false, [](const fs::path& f) { EXPECT_EQ(Mode(f), "4755") << f; }},
  };
  return changes;
}

RunOptions In(const fs::path& dir) {
  RunOptions options;
  options.directory = dir;
  return options;
}

fs::path BaseNamed(const std::string& base) {
  return base == "shm" ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// Empty when the change can be made to a file under `base`; else why not.
std::string WhyNotMade(const Change& change, const fs::path& base) {
  TempDir dir(base);
  WriteFileBytes(dir / "probe", "probe");
  RunResult r = RunProgram("/bin/sh", {"-c", change.command + " probe"}, In(dir.path()));
  if (r.exitStatus == 0) return {};
  return "`" + change.command + "` fails on " + base.string() + ": " + r.err;
}

// Empty when a program can be traced here; else why not (a container may
// refuse ptrace).
std::string WhyNoTracing() {
  TempDir scratch;
  RunResult r = RunProgram(BuildPath("fz_at_flush"), {"1", "true", (scratch / "record").string(), "/bin/true"});
  if (r.exitStatus != 0) return "cannot trace a program here: " + r.err;
  return {};
}

struct Held {
  bool reached = false;
  std::string call;
  int commandStatus = -1;
};

Held ReadRecord(const fs::path& record) {
  Held held;
  std::istringstream in(ReadFileBytes(record));
  std::string word;
  long n = 0;
  while (in >> word)
    if (word == "held") {
      held.reached = true;
      in >> n >> held.call >> held.commandStatus;
    }
  return held;
}

const std::vector<std::string> kFiles = {"a.txt", "b.txt", "c.txt", "d.txt"};
const std::vector<std::string> kChanged = {"b.txt", "d.txt"};

std::string Body(const std::string& file) { return "body of " + file; }

using Param = std::tuple<int, const char*, const char*>;  // change, program, base

class TagMeanwhile : public ::testing::TestWithParam<Param> {};

// Four files listed, two of them changed by another process as the tool
// enters its Nth flush, for each N in turn until the run has fewer. A flush
// that comes between a copy's building and its exchange must not let the
// copy undo the change: the file is passed over with the notice, or tagged
// with the change on it. Either way the change stays and the others are
// tagged.
TEST_P(TagMeanwhile, AChangeOfAFilesFactsAtAnyFlushStays) {
  const auto& [index, program, baseName] = GetParam();
  const Change& change = Changes()[index];
  const fs::path base = BaseNamed(baseName);
  if (change.needsRoot && geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  std::error_code ignored;
  if (!fs::is_directory(base, ignored) || access(base.c_str(), W_OK) != 0) GTEST_SKIP() << "no " << base;
  if (std::string why = WhyNotMade(change, base); !why.empty()) GTEST_SKIP() << why;
  if (std::string why = WhyNoTracing(); !why.empty()) GTEST_SKIP() << why;

  std::string names;
  for (const std::string& f : kChanged) names += " " + f;
  // Told by the command itself: whether a file's tagged copy was built and
  // still in the run's directory, not yet exchanged, as it was changed.
  std::set<std::string> inWindow;
  int n = 1;
  for (; n < 200; ++n) {
    SCOPED_TRACE("changed as the tool entered flush " + std::to_string(n));
    TempDir dir(base), scratch;
    for (const std::string& f : kFiles) {
      WriteFileBytes(dir / f, Body(f));
      fs::permissions(dir / f, fs::perms(0644));
    }
    std::string list;
    for (const std::string& f : kFiles) list += f + "\r\n";
    WriteFileBytes(dir / "L", list);
    const fs::path mark = scratch / "mark", record = scratch / "record";
    std::string command;
    for (const std::string& f : kChanged)
      command += "if grep -qsF '" + Tagged(Body(f)) + "' " + std::string(kRunDirectoryName) + "/*; then echo " + f +
                 " >>'" + mark.string() + "'; fi; ";
    command += change.command + names;
    RunResult r = RunProgram(BuildPath("fz_at_flush"), {std::to_string(n), command, record.string(),
                                                        TestedPath(program), "L"},
                             In(dir.path()));
    const Held held = ReadRecord(record);
    if (!held.reached) {
      EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
      break;
    }
    SCOPED_TRACE(std::string("at ") + held.call + "; shown:\n" + r.out + r.err);
    EXPECT_EQ(held.commandStatus, 0);
    EXPECT_EQ(r.exitStatus, 0);
    for (const std::string& f : kFiles) {
      SCOPED_TRACE(f);
      const std::string now = ReadFileBytes(dir / f);
      const bool changed = std::find(kChanged.begin(), kChanged.end(), f) != kChanged.end();
      if (!changed) {
        EXPECT_EQ(now, Tagged(Body(f)));
        continue;
      }
      change.stays(dir / f);
      if (now == Body(f))
        EXPECT_NE(r.out.find(f + "\r\n" + PassedOver(notice::kChanged) + "\r\n"), std::string::npos)
            << "left untagged without the notice";
      else
        EXPECT_EQ(now, Tagged(Body(f)));
    }
    std::istringstream marked(ReadFileBytes(mark));
    for (std::string f; marked >> f;) inWindow.insert(f);
    if (HasFailure()) break;
  }
  EXPECT_LT(n, 200) << "the run never ended with fewer flushes";
  // Else the flushes moved and this test no longer reaches what it is for.
  for (const std::string& f : kChanged)
    EXPECT_TRUE(HasFailure() || inWindow.count(f)) << "no flush came between " << f << "'s copy and its exchange";
}

INSTANTIATE_TEST_SUITE_P(
    FlushSlowed, TagMeanwhile,
    ::testing::Combine(::testing::Range(0, static_cast<int>(Changes().size())), ::testing::Values("fenzulik", "fz_one_a_batch"),
                       ::testing::Values("tmp", "shm")),
    [](const ::testing::TestParamInfo<Param>& info) {
      return std::string(Changes()[std::get<0>(info.param)].name) + "_" + std::get<1>(info.param) + "_on_" +
             std::get<2>(info.param);
    });

}  // namespace
}  // namespace fz::testing
