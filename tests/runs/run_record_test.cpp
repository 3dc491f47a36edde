// What the next run in a directory makes of what an interrupted run left
// there, each time on a real run killed part-way.
//
//   helpers        files and their tags, a run killed at a chosen point,
//                  the record read back and written anew
//   tampered       a record or run directory that cannot be trusted: refused
//                  before any file is touched
//   another list   the interrupted run finished alone, the new list later
//   run again      after a whole run, and after an interruption
//   no record      a run directory with nothing to finish
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;
using Tree = std::map<std::string, std::string>;

// Over two whole batches of 256 and into a third.
constexpr int kListed = 600;

// `count` small files of their own content, named prefix + number + ".dat".
Files NumberedFiles(const std::string& prefix, int count) {
  Files files;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%04d.dat", prefix.c_str(), i);
    files[name] = "file " + std::to_string(i) + std::string("\r\n\x1a\0", 4) + std::string(i % 5, 'x');
  }
  return files;
}

std::map<std::string, int> TagCounts(const fs::path& dir, const Files& files) {
  std::map<std::string, int> tags;
  for (const auto& [name, former] : files)
    tags[name] = fs::exists(dir / name) ? TagsBefore(ReadFileBytes(dir / name), former) : -1;
  return tags;
}

// Empty when every file of `files` holds its former content behind as many
// tags as `wanted` says; else the first few that do not, and a tally.
template <typename Wanted>
std::string TagProblems(const fs::path& dir, const Files& files, Wanted wanted) {
  std::ostringstream problems;
  std::map<int, int> tally;
  int wrong = 0;
  for (const auto& [name, tags] : TagCounts(dir, files)) {
    ++tally[tags];
    if (tags == wanted(name)) continue;
    if (++wrong <= 5)
      problems << name << ": " << (tags < 0 ? "not its former content" : std::to_string(tags) + " tags") << ", "
               << wanted(name) << " wanted; ";
  }
  if (wrong == 0) return "";
  problems << wrong << " wrong; by tags:";
  for (auto [tags, files] : tally) problems << " " << tags << "->" << files;
  return problems.str();
}

std::string TagProblems(const fs::path& dir, const Files& files, int tags) {
  return TagProblems(dir, files, [tags](const std::string&) { return tags; });
}

// Empty when every file holds its former content behind no tag or one; else
// the first few that do not.
std::string TaggedTwiceOrWorse(const fs::path& dir, const Files& files) {
  std::ostringstream problems;
  int wrong = 0;
  for (const auto& [name, tags] : TagCounts(dir, files))
    if ((tags < 0 || tags > 1) && ++wrong <= 5)
      problems << name << ": " << (tags < 0 ? "not its former content" : std::to_string(tags) + " tags") << "; ";
  if (wrong > 5) problems << wrong << " in all";
  return problems.str();
}

// The first few differences between two trees.
std::string TreeChanges(const Tree& before, const Tree& after) {
  std::ostringstream changes;
  int shown = 0;
  auto show = [&](const std::string& what) {
    if (shown++ < 5) changes << what << "; ";
  };
  for (const auto& [path, what] : before) {
    auto now = after.find(path);
    if (now == after.end())
      show(path + " removed");
    else if (now->second != what)
      show(path + " changed");
  }
  for (const auto& [path, what] : after)
    if (!before.count(path)) show(path + " added");
  if (shown > 5) changes << shown << " in all";
  return changes.str();
}

RunOptions In(const fs::path& dir) {
  RunOptions options;
  options.directory = dir;
  options.replaceEnvironment = true;
  for (const std::string& e : ProcessEnvironment())
    if (e.rfind("COMSPEC=", 0) != 0 && e.rfind("NO87=", 0) != 0) options.environment.push_back(e);
  return options;
}

RunResult RunTool(const fs::path& dir, const std::string& list) {
  return RunProgram(BuildPath("fenzulik"), {list}, In(dir));
}

const std::string kFinishingLine = std::string(kFinishing);
const std::string kOtherListLine = std::string(kOtherList);

std::string FinishingLine(int done, int left) {
  return kFinishingLine + std::to_string(done) + " done, " + std::to_string(left) + " left";
}

fs::path RunDirectory(const fs::path& dir) { return dir / kRunDirectoryName; }

// ---- the record as the test sees it

// FNV-1a, 64 bits: what closes each of the run's texts.
std::uint64_t Fnv1a64(std::string_view bytes) {
  std::uint64_t sum = 0xcbf29ce484222325ULL;
  for (unsigned char b : bytes) sum = (sum ^ b) * 0x100000001b3ULL;
  return sum;
}

// A text of the run's closed anew: the "end" line made to fit what is before it.
std::string Reclosed(const std::string& text) {
  std::size_t end = text.rfind("end ");
  std::string body = text.substr(0, end);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a64(body)));
  return body + "end " + hex + "\n";
}

fs::path RecordPath(const fs::path& run) {
  for (const auto& entry : fs::directory_iterator(run))
    if (entry.path().filename().string().starts_with("RECORD.")) return entry.path();
  return {};
}

struct RecordEntry {
  std::uint64_t offset = 0, inode = 0;
};

struct RecordSeen {
  std::uint64_t resume = 0;
  std::vector<RecordEntry> entries;
};

RecordSeen ParseRecord(const std::string& text) {
  RecordSeen seen;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "resume") words >> seen.resume;
    if (word == "file") {
      RecordEntry e;
      words >> e.offset >> e.inode;
      seen.entries.push_back(e);
    }
  }
  return seen;
}

// ---- a run killed part-way

// What a run killed part-way left: how many files it tagged, and of the
// batch in flight how many had taken their copy's place.
struct Interrupted {
  int tagged = 0;
  std::uint64_t resume = 0;
  int entries = 0;
  int exchanged = 0;
  bool whole = true;  // every file untagged or tagged once
};

Interrupted LookAfterKill(const fs::path& dir, const Files& listed) {
  Interrupted s;
  std::set<std::uint64_t> inodes;
  for (const auto& [name, tags] : TagCounts(dir, listed)) {
    if (tags == 1) ++s.tagged;
    if (tags != 0 && tags != 1) s.whole = false;
    struct stat st{};
    if (lstat((dir / name).c_str(), &st) == 0) inodes.insert(st.st_ino);
  }
  RecordSeen record = ParseRecord(ReadFileBytes(RecordPath(RunDirectory(dir))));
  s.resume = record.resume;
  s.entries = static_cast<int>(record.entries.size());
  for (const RecordEntry& e : record.entries) s.exchanged += inodes.count(e.inode) ? 1 : 0;
  return s;
}

struct StopPoint {
  const char* name;
  int trigger;  // the listed file whose tag sets the kill off
  bool (*wanted)(const Interrupted&);
};

const StopPoint kMidFirstBatch{"mid_first_batch", 100, [](const Interrupted& s) {
                                 return s.resume == 0 && s.exchanged > 0 && s.exchanged < s.entries;
                               }};
// The first batch wholly done, the next one's copies being built.
const StopPoint kBetweenBatches{"between_batches", 255, [](const Interrupted& s) {
                                  return s.entries > 0 && s.exchanged == s.entries && s.tagged < kListed;
                                }};
const StopPoint kMidLaterBatch{"mid_later_batch", 300, [](const Interrupted& s) {
                                 return s.resume > 0 && s.exchanged > 0 && s.exchanged < s.entries;
                               }};

struct Job {
  Files files;  // every file of the directory but the list
  std::string list = "list.txt";
  std::string listBytes = "a*.dat\r\n";
};

bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Lays the job out afresh in `dir` and kills a run of it (SIGKILL) as soon as
// the stop point's file is tagged, until the run is left where the stop point
// wants it. `listed`: the files the list names.
std::optional<Interrupted> Interrupt(const fs::path& dir, const Job& job, const Files& listed,
                                     const StopPoint& stop) {
  auto trigger = listed.begin();
  std::advance(trigger, stop.trigger);
  const fs::path watched = dir / trigger->first;
  const auto taggedSize = static_cast<off_t>(trigger->second.size() + kTag.size());
  for (int attempt = 0; attempt < 40; ++attempt) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : job.files) WriteFileBytes(dir / name, bytes);
    WriteFileBytes(dir / job.list, job.listBytes);
    {
      StartedProgram run(BuildPath("fenzulik"), {job.list}, In(dir));
      struct stat st{};
      while (!(stat(watched.c_str(), &st) == 0 && st.st_size == taggedSize) && !Ended(run.pid())) {
      }
      kill(run.pid(), SIGKILL);
      run.Wait();
    }
    if (!RunRecordLeft(dir)) continue;
    Interrupted s = LookAfterKill(dir, listed);
    if (!s.whole) {
      ADD_FAILURE() << "a killed run left a file neither whole nor tagged once";
      return std::nullopt;
    }
    if (stop.wanted(s)) return s;
  }
  ADD_FAILURE() << "no run was killed " << stop.name << " in 40 tries";
  return std::nullopt;
}

Files Only(const Files& files, char first) {
  Files some;
  for (const auto& [name, bytes] : files)
    if (name[0] == first) some[name] = bytes;
  return some;
}

// ---- tampered

// What is done to the run's directory (`run`) after the kill; `elsewhere`
// takes what a link there points to.
struct Tamper {
  const char* name;
  // The reason told; empty where the record may be taken, and then no file
  // may be tagged twice.
  std::string_view refusal;
  bool asRootOnly;
  void (*apply)(const fs::path& run, const fs::path& elsewhere);
};

void PrintTo(const Tamper& t, std::ostream* os) { *os << t.name; }

// One digit of what stands after `after` in the file, made another.
void ChangeDigitAfter(const fs::path& file, const std::string& after) {
  std::string text = ReadFileBytes(file);
  std::size_t at = text.find(after);
  ASSERT_NE(at, std::string::npos) << after << " not in " << file;
  at = text.find_first_of("0123456789", at + after.size());
  ASSERT_NE(at, std::string::npos);
  text[at] = text[at] == '9' ? '8' : static_cast<char>(text[at] + 1);
  WriteFileBytes(file, text);
}

void Cut(const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }

void ToLink(const fs::path& file, const fs::path& elsewhere) {
  const fs::path target = elsewhere / file.filename();
  fs::copy_file(file, target);
  fs::remove(file);
  fs::create_symlink(target, file);
}

const Tamper kTampers[] = {
    {"directory_is_a_link_to_a_copy", refused::kNotADirectory, false,
     [](const fs::path& run, const fs::path& elsewhere) {
       const fs::path copy = elsewhere / "run";
       fs::copy(run, copy, fs::copy_options::recursive);
       fs::permissions(copy, fs::perms::owner_all);
       fs::remove_all(run);
       fs::create_directory_symlink(copy, run);
     }},
    {"record_is_a_link_to_a_copy", refused::kBadRecord, false,
     [](const fs::path& run, const fs::path& elsewhere) { ToLink(RecordPath(run), elsewhere); }},
    {"list_is_a_link_to_a_copy", refused::kBadRecord, false,
     [](const fs::path& run, const fs::path& elsewhere) { ToLink(run / "LIST", elsewhere); }},
    {"record_cut_to_half", refused::kBadRecord, false,
     [](const fs::path& run, const fs::path&) { Cut(RecordPath(run)); }},
    // Still well formed: only the checksum tells.
    {"record_resume_digit_changed", refused::kBadRecord, false,
     [](const fs::path& run, const fs::path&) { ChangeDigitAfter(RecordPath(run), "\nresume "); }},
    {"record_entry_digit_changed", refused::kBadRecord, false,
     [](const fs::path& run, const fs::path&) { ChangeDigitAfter(RecordPath(run), "\nfile "); }},
    {"list_cut_to_half", refused::kBadRecord, false, [](const fs::path& run, const fs::path&) { Cut(run / "LIST"); }},
    // A name of the work list made another listed file's.
    {"list_name_digit_changed", refused::kBadRecord, false,
     [](const fs::path& run, const fs::path&) { ChangeDigitAfter(run / "LIST", "\na0"); }},
    {"list_missing", refused::kBadRecord, false, [](const fs::path& run, const fs::path&) { fs::remove(run / "LIST"); }},
    {"directory_of_another_user", refused::kOtherOwner, true,
     [](const fs::path& run, const fs::path&) { ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0); }},
    {"record_of_another_user", refused::kBadRecord, true,
     [](const fs::path& run, const fs::path&) { ASSERT_EQ(lchown(RecordPath(run).c_str(), 65534, 65534), 0); }},
    {"directory_mode_0777", refused::kOthersMayWrite, false,
     [](const fs::path& run, const fs::path&) { ASSERT_EQ(chmod(run.c_str(), 0777), 0); }},
    {"directory_mode_0770", refused::kOthersMayWrite, false,
     [](const fs::path& run, const fs::path&) { ASSERT_EQ(chmod(run.c_str(), 0770), 0); }},
    // Whole by its checksum, but every copy named by another file's inode
    // number, as in a record brought over from elsewhere.
    {"entries_name_another_inode", {}, false,
     [](const fs::path& run, const fs::path&) {
       struct stat other{};
       ASSERT_EQ(stat((run.parent_path() / "list.txt").c_str(), &other), 0);
       const fs::path record = RecordPath(run);
       std::istringstream lines(ReadFileBytes(record));
       std::string text;
       for (std::string line; std::getline(lines, line);) {
         std::istringstream words(line);
         std::string word, offset, inode, rest;
         words >> word;
         if (word == "file") {
           words >> offset >> inode;
           std::getline(words, rest);
           line = "file " + offset + " " + std::to_string(other.st_ino) + rest;
         }
         text += line + "\n";
       }
       WriteFileBytes(record, Reclosed(text));
     }},
    // As an earlier build wrote it: its first pages' checksums byte-wise
    // ones (FNV-1a), and known by them alone.
    {"record_of_an_earlier_build", {}, false,
     [](const fs::path& run, const fs::path&) {
       struct stat other{};
       ASSERT_EQ(stat((run.parent_path() / "list.txt").c_str(), &other), 0);
       auto firstPageByInode = [&](std::uint64_t inode) {
         for (const fs::path& where : {run, run.parent_path()})
           for (const auto& entry : fs::directory_iterator(where)) {
             struct stat st{};
             if (lstat(entry.path().c_str(), &st) == 0 && st.st_ino == inode)
               return ReadFileBytes(entry.path()).substr(0, 4096);
           }
         return std::string();
       };
       const fs::path record = RecordPath(run);
       std::istringstream lines(ReadFileBytes(record));
       std::string text;
       for (std::string line; std::getline(lines, line);) {
         std::istringstream words(line);
         std::string word, offset, size;
         std::uint64_t inode = 0;
         words >> word;
         if (word == "fenzulik") line = "fenzulik run record 1";
         if (word == "file") {
           words >> offset >> inode >> size;
           std::uint64_t fnv = 0xcbf29ce484222325ULL;
           for (unsigned char b : firstPageByInode(inode)) fnv = (fnv ^ b) * 0x100000001b3ULL;
           char hex[17];
           std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv));
           line = "file " + offset + " " + std::to_string(other.st_ino) + " " + size + " " + hex;
         }
         text += line + "\n";
       }
       WriteFileBytes(record, Reclosed(text));
     }},
};

class RunRecordTampered : public ::testing::TestWithParam<Tamper> {};

// Stat of the run directory's own entry, links not followed.
std::string EntryFacts(const fs::path& path) {
  struct stat st{};
  if (lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_gid);
}

TEST_P(RunRecordTampered, IsRefusedBeforeAnyFileIsTouchedOrTagsNoFileTwice) {
  const Tamper& t = GetParam();
  if (t.asRootOnly && geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir, elsewhere;
  Job job{NumberedFiles("a", kListed)};
  std::optional<Interrupted> killed = Interrupt(dir.path(), job, job.files, kMidLaterBatch);
  ASSERT_TRUE(killed);
  t.apply(RunDirectory(dir.path()), elsewhere.path());
  if (HasFatalFailure()) return;
  const Tree before = SnapshotTree(dir.path()), beforeElsewhere = SnapshotTree(elsewhere.path());
  const std::string runFacts = EntryFacts(RunDirectory(dir.path()));

  RunResult r = RunTool(dir.path(), job.list);

  if (t.refusal.empty() && r.exitStatus == 0) {
    // Taken as the run's record: the files its batch had done are known by
    // their inode numbers no more, and none may get a second tag.
    EXPECT_EQ(TaggedTwiceOrWorse(dir.path(), job.files), "")
        << killed->exchanged << " of the batch's " << killed->entries << " were done when the run was killed";
    EXPECT_FALSE(fs::exists(RunDirectory(dir.path())));
    return;
  }
  const std::string line =
      std::string(kRunDirectoryRefused) + std::string(t.refusal.empty() ? refused::kBadRecord : t.refusal);
  EXPECT_EQ(r.exitStatus, 75) << r.out << r.err;
  EXPECT_EQ(r.out.rfind(line + "\r\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find(line, line.size()), std::string::npos) << "told twice: " << r.out;
  EXPECT_EQ(r.out.find(kFinishingLine), std::string::npos) << r.out;
  // The listed files as the kill left them, the record and the rest too.
  EXPECT_EQ(TreeChanges(before, SnapshotTree(dir.path())), "");
  EXPECT_EQ(TreeChanges(beforeElsewhere, SnapshotTree(elsewhere.path())), "");
  EXPECT_EQ(EntryFacts(RunDirectory(dir.path())), runFacts);
}

INSTANTIATE_TEST_SUITE_P(RunRecord, RunRecordTampered, ::testing::ValuesIn(kTampers),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- another list

struct OtherList {
  const char* name;
  std::string list, bytes;
  bool (*names)(const std::string& file);  // whether that list names the file
};

bool NamesB(const std::string& file) { return file[0] == 'b' || file == "a0001.dat" || file == "a0599.dat"; }

// The interrupted run's list names every a-file; the other one the b-files
// and two a-files, one tagged before the kill and one not, or the a-files
// again under another name.
const OtherList kOtherLists[] = {
    {"same_name_other_lines", "list.txt", "b*.dat\r\na0001.dat\r\na0599.dat\r\n", NamesB},
    {"other_name_other_lines", "other.txt", "b*.dat\r\na0001.dat\r\na0599.dat\r\n", NamesB},
    {"other_name_same_lines", "other.txt", "a*.dat\r\n", [](const std::string& file) { return file[0] == 'a'; }},
};

TEST(RunRecord, AnotherListFileFinishesTheInterruptedRunAloneAndIsTakenNextTime) {
  for (const OtherList& other : kOtherLists) {
    SCOPED_TRACE(other.name);
    TempDir dir;
    Job job{NumberedFiles("a", kListed)};
    for (const auto& [name, bytes] : NumberedFiles("b", 10)) job.files[name] = bytes;
    const Files a = Only(job.files, 'a'), b = Only(job.files, 'b');
    std::optional<Interrupted> killed = Interrupt(dir.path(), job, a, kMidLaterBatch);
    ASSERT_TRUE(killed);
    WriteFileBytes(dir / other.list, other.bytes);

    RunResult finish = RunTool(dir.path(), other.list);
    EXPECT_EQ(finish.exitStatus, 0) << finish.out << finish.err;
    EXPECT_NE(finish.out.find(kOtherListLine + "\r\n"), std::string::npos) << finish.out.substr(0, 300);
    EXPECT_NE(finish.out.find(FinishingLine(killed->tagged, kListed - killed->tagged)), std::string::npos)
        << finish.out.substr(0, 300);
    EXPECT_EQ(TagProblems(dir.path(), a, 1), "");
    EXPECT_EQ(TagProblems(dir.path(), b, 0), "");
    EXPECT_FALSE(fs::exists(RunDirectory(dir.path())));
    EXPECT_EQ(ReadFileBytes(dir / other.list), other.bytes);

    RunResult next = RunTool(dir.path(), other.list);
    EXPECT_EQ(next.exitStatus, 0) << next.out << next.err;
    EXPECT_EQ(next.out.find(kOtherListLine), std::string::npos) << next.out.substr(0, 300);
    EXPECT_EQ(next.out.find(kFinishingLine), std::string::npos) << next.out.substr(0, 300);
    EXPECT_EQ(TagProblems(dir.path(), job.files,
                          [&](const std::string& f) { return (f[0] == 'a' ? 1 : 0) + (other.names(f) ? 1 : 0); }),
              "");
    EXPECT_FALSE(fs::exists(RunDirectory(dir.path())));
  }
}

// ---- run again

TEST(RunRecord, AFinishedRunRunAgainTagsEveryFileOnceMore) {
  for (const auto& base : TaggingBases()) {
    SCOPED_TRACE(base);
    TempDir dir(base);
    Job job{NumberedFiles("a", kListed)};
    for (const auto& [name, bytes] : job.files) WriteFileBytes(dir / name, bytes);
    WriteFileBytes(dir / job.list, job.listBytes);
    for (int tags = 1; tags <= 2; ++tags) {
      RunResult r = RunTool(dir.path(), job.list);
      EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find(kFinishingLine), std::string::npos) << r.out.substr(0, 300);
      EXPECT_EQ(TagProblems(dir.path(), job.files, tags), "") << "after run " << tags;
      EXPECT_FALSE(fs::exists(RunDirectory(dir.path())));
    }
  }
}

TEST(RunRecord, ARunAgainAfterAnInterruptionTagsWhatWasLeftAndSaysHowMuch) {
  for (const auto& base : TaggingBases()) {
    for (const StopPoint& stop : {kMidFirstBatch, kBetweenBatches, kMidLaterBatch}) {
      SCOPED_TRACE(base.string() + ", killed " + stop.name);
      TempDir dir(base);
      Job job{NumberedFiles("a", kListed)};
      std::optional<Interrupted> killed = Interrupt(dir.path(), job, job.files, stop);
      ASSERT_TRUE(killed);
      RunResult r = RunTool(dir.path(), job.list);
      EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
      EXPECT_EQ(r.out.rfind(FinishingLine(killed->tagged, kListed - killed->tagged) + "\r\n", 0), 0u)
          << r.out.substr(0, 300);
      EXPECT_EQ(r.out.find(kPassedOver), std::string::npos) << r.out.substr(0, 300);
      EXPECT_EQ(TagProblems(dir.path(), job.files, 1), "");
      EXPECT_FALSE(fs::exists(RunDirectory(dir.path())));
    }
  }
}

// The run that finishes another, stopped in the batch it took over: the
// files it passed over as done must be found done again.
TEST(RunRecord, AFinishingRunStoppedInItsFirstBatchIsFinishedInTurnEachFileOnce) {
  TempDir dir;
  Job job{NumberedFiles("a", kListed)};
  std::optional<Interrupted> killed = Interrupt(dir.path(), job, job.files, kMidLaterBatch);
  ASSERT_TRUE(killed);
  auto later = job.files.begin();
  std::advance(later, 400);
  const fs::path watched = dir / later->first;
  const auto taggedSize = static_cast<off_t>(later->second.size() + kTag.size());
  {
    StartedProgram run(BuildPath("fenzulik"), {job.list}, In(dir.path()));
    struct stat st{};
    while (!(stat(watched.c_str(), &st) == 0 && st.st_size == taggedSize) && !Ended(run.pid())) {
    }
    kill(run.pid(), SIGKILL);
    run.Wait();
  }
  ASSERT_EQ(TaggedTwiceOrWorse(dir.path(), job.files), "");
  RunResult r = RunTool(dir.path(), job.list);
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(TagProblems(dir.path(), job.files, 1), "");
  EXPECT_FALSE(fs::exists(RunDirectory(dir.path())));
}

// ---- no record

TEST(RunRecord, ARunDirectoryWithNoRecordIsRemovedAndTheRunStartsAfresh) {
  // Planted empty, or as a run stopped before its first exchange leaves it.
  const std::vector<std::pair<const char*, Files>> left = {
      {"empty", {}},
      {"copies_but_no_record", {{"1", Tagged("not a file of the list")}, {"WRITING.LIST", "fenzulik work"}}},
  };
  for (const auto& [what, inside] : left) {
    SCOPED_TRACE(what);
    TempDir dir;
    Job job{NumberedFiles("a", 20)};
    for (const auto& [name, bytes] : job.files) WriteFileBytes(dir / name, bytes);
    WriteFileBytes(dir / job.list, job.listBytes);
    ASSERT_TRUE(fs::create_directory(RunDirectory(dir.path())));
    ASSERT_EQ(chmod(RunDirectory(dir.path()).c_str(), 0700), 0);
    for (const auto& [name, bytes] : inside) WriteFileBytes(RunDirectory(dir.path()) / name, bytes);

    RunResult r = RunTool(dir.path(), job.list);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(kFinishingLine), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kRunDirectoryRefused), std::string::npos) << r.out;
    EXPECT_EQ(TagProblems(dir.path(), job.files, 1), "");
    EXPECT_FALSE(fs::exists(RunDirectory(dir.path())));
  }
}

}  // namespace
}  // namespace fz::testing
