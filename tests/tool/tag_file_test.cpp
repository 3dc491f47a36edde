// TagFile in this process, in a scratch directory made current, with the
// bundled commands doing the delete and a file double failing chosen calls.
//
//   the rig          a scratch directory, the doubles, a call of TagFile
//   the tag          bytes, holding file, transfers
//   failures         before the exchange; where names cannot be exchanged
//   other processes  changes meanwhile, either name replaced around the
//                    exchange, bytes at the exchange, writers held back or
//                    already there
//   names            another spelling of TEMP.TMP or of the file, long names,
//                    names it must not touch
//   owner and bits   another owner's file, attributes the copy cannot get,
//                    no descriptor left, a umask
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processes.h"
#include "platform/system.h"
#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/directory.h"
#include "runtime/error.h"
#include "runtime/shell.h"
#include "tests/support/attributes.h"
#include "tests/support/fake_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/platform_scope.h"
#include "tests/support/raised.h"
#include "tests/support/run_program.h"
#include "tests/support/fake_system.h"
#include "tests/support/tree_snapshot.h"
#include "tool/tool.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

// The first transfer of a copy: what the page holds after the tag.
constexpr std::size_t kFirst = 4096 - kTag.size();

// Several transfers' worth, no two neighbouring transfers alike.
std::string Large(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

unsigned Mode(const fs::path& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

void Put(const fs::path& path, const std::string& bytes, unsigned mode = 0644) {
  WriteFileBytes(path, bytes);
  chmod(path.c_str(), mode);
}

// Where a lone file's tagged copy is built: the first name of the run's own
// directory.
const std::string kCopy = "/.fenzulik-run/1";

// One call's world: a fresh current directory, the services reset, the
// console writing to a recorded standard output, the interpreter's messages
// kept off the test's own.
class TagRig {
 public:
  TagRig() {
    system.stdoutTerminal = false;
    system.stdinTerminal = false;
    terminal.present = false;
    for (const std::string& entry : ProcessEnvironment())
      if (entry.rfind("COMSPEC=", 0) != 0 && entry.rfind("NO87=", 0) != 0)
        system.environment.push_back(entry);
    ConsoleStart();
    ConsoleSettleRedirection();
    savedCwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(chdir(dir.path().c_str()), 0);
  }
  ~TagRig() {
    ResetChannels();  // while the double that opened them is in force
    EXPECT_EQ(fchdir(savedCwd_), 0);
    close(savedCwd_);
  }
  TagRig(const TagRig&) = delete;
  TagRig& operator=(const TagRig&) = delete;

  // How the last Tag ended the run, if it did.
  std::optional<RunEnd> ended;

  // False when the run ended inside TagFile.
  bool Tag(const std::string& name) {
    int savedErr = fcntl(2, F_DUPFD_CLOEXEC, 10);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 2);
    close(null);
    ended = EndOf([&] { TagFile(Text(name)); });
    dup2(savedErr, 2);
    close(savedErr);
    return !ended;
  }

  std::string Read(const std::string& name) const { return ReadFileBytes(dir / name); }
  std::map<std::string, std::string> Tree() const { return SnapshotTree(dir.path()); }
  std::string Shown() const { return system.Stdout(); }

  TempDir dir;
  FakeSystem system;
  QuietTerminal terminal;
  FakeFiles files;

 private:
  PlatformScope scope_{Platform{&system, &terminal, &files, LinuxProcesses()}};
  int savedCwd_ = -1;
};

TEST(TagFile, PutsTheTagBeforeTheFormerBytesAndKeepsThemInTheHoldingFile) {
  struct Case {
    const char* what;
    std::string content;
    unsigned mode;
  };
  const std::vector<Case> cases = {
      {"every byte value", AllByteValues(), 0444},
      {"empty", "", 0600},
      {"several transfers", Large(100000), 04751},
      {"tagged already", Tagged("x"), 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagRig rig;
    Put(rig.dir / "data.bin", c.content, c.mode);
    Put(rig.dir / "TEMP.TMP", "held from the file before");

    EXPECT_TRUE(rig.Tag("data.bin"));
    EXPECT_EQ(rig.Read("data.bin"), Tagged(c.content));
    EXPECT_EQ(rig.Read("TEMP.TMP"), c.content);
    EXPECT_EQ(Mode(rig.dir / "data.bin"), c.mode);
    EXPECT_EQ(rig.Tree().size(), 2u);
    EXPECT_EQ(rig.files.Count(FileCall::SyncDataTogether), 1u);
    EXPECT_EQ(rig.files.Count(FileCall::Exchange), 1u);
  }
}

TEST(TagFile, CopiesInPageAlignedTransfersThatATextHoldsNotByteByByte) {
  TagRig rig;
  Put(rig.dir / "big", Large(100000));
  // A file system that will not copy within itself: the transfers do it all.
  rig.files.Fail(FileCall::CopyRange).On(kCopy).Always().With(FileFailure::NotSupported);
  ASSERT_TRUE(rig.Tag("big"));
  // The tag and the first transfer fill one page, written at once; then
  // whole pages.
  EXPECT_EQ(rig.files.Sizes(FileCall::Read), (std::vector<std::size_t>{kFirst, 28672, 28672, 28672, 28672}));
  // The copy's writes, then the run's record.
  std::vector<std::size_t> writes = rig.files.Sizes(FileCall::Write);
  writes.resize(std::min<std::size_t>(writes.size(), 5));
  EXPECT_EQ(writes,
            (std::vector<std::size_t>{kTag.size() + kFirst, 28672, 28672, 28672, 100000 - kFirst - 3 * 28672}));
  EXPECT_EQ(rig.files.Count(FileCall::Seek), 0u);
}

TEST(TagFile, PastTheFirstPageTheSystemCopiesTheBodyAndAShortCopyLeavesTheRestToTheTransfers) {
  constexpr std::size_t kChunk = 4 << 20;
  struct Case {
    const char* what;
    std::size_t size;
    std::optional<std::size_t> copies;  // what the system copies each time, when it stops short
    std::vector<std::size_t> reads;
    std::size_t chunks;
  };
  const std::vector<Case> cases = {
      // The first page by a transfer, the body in chunks, the end found by a read.
      {"several chunks", 2 * kChunk + 5000, std::nullopt, {kFirst, 28672}, 3},
      {"whole chunks", kFirst + 2 * kChunk, std::nullopt, {kFirst, 28672}, 3},
      // Held, its size is known: one read of just that.
      {"within the first page", 2048, std::nullopt, {2048}, 0},
      // As where a file system reports an end too early.
      {"a copy that stops short", 100000, 50000, {kFirst, 28672, 28672}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagRig rig;
    const std::string content = Large(c.size);
    Put(rig.dir / "big", content);
    if (c.copies) rig.files.Fail(FileCall::CopyRange).On(kCopy).Always().Storing(*c.copies);
    ASSERT_TRUE(rig.Tag("big"));
    EXPECT_TRUE(rig.Read("big") == Tagged(content));
    EXPECT_TRUE(rig.Read("TEMP.TMP") == content);
    EXPECT_EQ(rig.files.Sizes(FileCall::Read), c.reads);
    EXPECT_EQ(rig.files.Sizes(FileCall::CopyRange), std::vector<std::size_t>(c.chunks, kChunk));
  }
}

TEST(TagFile, AFailureBeforeTheExchangeLeavesTheNameAsItWasAndEndsTheRun) {
  struct Case {
    const char* what;
    std::function<void(FakeFiles&)> inject;
    int error;
  };
  const std::vector<Case> cases = {
      {"disk full at the tag",
       [](FakeFiles& f) { f.Fail(FileCall::Write).On(kCopy).With(FileFailure::DiskFull); }, 61},
      {"disk full while the copy writes",
       [](FakeFiles& f) {
         f.Fail(FileCall::CopyRange).On(kCopy).Always().With(FileFailure::NotSupported);
         f.Fail(FileCall::Write).On(kCopy).Nth(3).With(FileFailure::DiskFull);
       },
       61},
      {"disk full while the system copies",
       [](FakeFiles& f) { f.Fail(FileCall::CopyRange).On(kCopy).With(FileFailure::DiskFull); }, 61},
      {"a device fault while the system copies",
       [](FakeFiles& f) { f.Fail(FileCall::CopyRange).On(kCopy).With(FileFailure::IoError); }, 57},
      {"no room for the copy",
       [](FakeFiles& f) { f.Fail(FileCall::CreateNew).On(kCopy).With(FileFailure::DirectoryFull); }, 67},
      {"no room for the run's directory",
       [](FakeFiles& f) { f.Fail(FileCall::MakeDirectory).On("/.fenzulik-run").With(FileFailure::DirectoryFull); }, 61},
      {"the file cannot be read",
       [](FakeFiles& f) { f.Fail(FileCall::Open).On("/data.bin").With(FileFailure::AccessDenied); }, 75},
      {"a read of the copy fails",
       [](FakeFiles& f) { f.Fail(FileCall::Read).On("/data.bin").Nth(2).With(FileFailure::IoError); }, 57},
      // The copy is made with the file's bits as far as the umask lets it.
      {"the mode cannot be set",
       [](FakeFiles& f) {
         umask(077);
         f.Fail(FileCall::SetPermissions).On(kCopy).With(FileFailure::AccessDenied);
       },
       75},
      {"the copy's attributes cannot be read",
       [](FakeFiles& f) { f.Fail(FileCall::ListAttributes).On(kCopy).With(FileFailure::IoError); }, 57},
      {"the sync fails",
       [](FakeFiles& f) { f.Fail(FileCall::SyncDataTogether).On(kCopy).With(FileFailure::IoError); }, 57},
      {"the sync finds the disk full",
       [](FakeFiles& f) { f.Fail(FileCall::SyncDataTogether).On(kCopy).With(FileFailure::DiskFull); }, 61},
      {"the file system's flush fails, where little else is unsynced",
       [](FakeFiles& f) {
         f.unsyncedBytes = 0;
         f.Fail(FileCall::SyncFileSystem).On(kCopy).With(FileFailure::IoError);
       },
       57},
      {"the record cannot be written",
       [](FakeFiles& f) { f.Fail(FileCall::Write).On("/WRITING.1").With(FileFailure::DiskFull); }, 61},
      {"the record's directory cannot be flushed",
       [](FakeFiles& f) { f.Fail(FileCall::SyncDirectory).On("/.fenzulik-run").With(FileFailure::IoError); }, 57},
      {"the exchange fails",
       [](FakeFiles& f) { f.Fail(FileCall::Exchange).On("/data.bin").With(FileFailure::IoError); }, 57},
  };
  const std::string content = Large(100000);
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    umask(022);
    TagRig rig;
    Put(rig.dir / "data.bin", content, 0640);
    Put(rig.dir / "other", "other");
    c.inject(rig.files);

    ASSERT_FALSE(rig.Tag("data.bin"));
    EXPECT_EQ(NumberOf(rig.ended->error), c.error);
    EXPECT_EQ(rig.Read("data.bin"), content);
    EXPECT_EQ(Mode(rig.dir / "data.bin"), 0640u);
    EXPECT_EQ(rig.Read("other"), "other");
    // At most a partial copy besides, in the run's directory, which the run
    // again finishes from.
    auto tree = rig.Tree();
    tree.erase("TEMP.TMP");
    std::erase_if(tree, [](const auto& entry) { return entry.first.starts_with(".fenzulik-run"); });
    EXPECT_EQ(tree.size(), 2u);
  }
  umask(mask);
}

TEST(TagFile, WhereNamesCannotBeExchangedTheTaggedCopyReplacesTheNameInOneStep) {
  TagRig rig;
  const std::string content = Large(70000);
  Put(rig.dir / "data.bin", content, 0604);
  rig.files.Fail(FileCall::Exchange).On("/data.bin").With(FileFailure::NotSupported);

  EXPECT_TRUE(rig.Tag("data.bin"));
  EXPECT_EQ(rig.Read("data.bin"), Tagged(content));
  EXPECT_EQ(Mode(rig.dir / "data.bin"), 0604u);
  EXPECT_EQ(rig.Read("TEMP.TMP"), content);
  EXPECT_EQ(rig.Tree().size(), 2u);
  EXPECT_EQ(rig.files.Count(FileCall::Replace), 1u);

  // A replace that fails leaves the name as it was.
  TagRig again;
  Put(again.dir / "data.bin", content, 0604);
  again.files.Fail(FileCall::Exchange).On("/data.bin").With(FileFailure::NotSupported)
      .Fail(FileCall::Replace).On("/data.bin").With(FileFailure::IoError);
  ASSERT_FALSE(again.Tag("data.bin"));
  EXPECT_EQ(again.ended->error, RunError::DeviceIoError);
  EXPECT_EQ(again.Read("data.bin"), content);
}

TEST(TagFile, AFileAnotherProcessChangesMeanwhileIsLeftAsThatProcessLeftIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::optional<std::string> after;  // none: no file of that name
  };
  const std::vector<Case> cases = {
      {"appended to", [](const fs::path& f) { AppendFileBytes(f, " and more"); }, "former and more"},
      {"replaced",
       [](const fs::path& f) {
         WriteFileBytes(f.parent_path() / "new", "new content");
         fs::rename(f.parent_path() / "new", f);
       },
       "new content"},
      {"removed", [](const fs::path& f) { fs::remove(f); }, std::nullopt},
      {"removed and made anew",
       [](const fs::path& f) {
         fs::remove(f);
         WriteFileBytes(f, "made anew");
       },
       "made anew"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagRig rig;
    const fs::path file = rig.dir / "data.bin";
    Put(file, "former");
    // As where the system offers no hold against writers (another owner's
    // file, a network file system): the other process acts while the tagged
    // copy is flushed.
    rig.files.Fail(FileCall::HoldAgainstWriters).On("/data.bin").With(FileFailure::NotSupported);
    rig.files.beforeCall = [&, done = false](FileCall call) mutable {
      if (call != FileCall::SyncDataTogether || done) return;
      done = true;
      c.change(file);
    };
    EXPECT_TRUE(rig.Tag("data.bin"));
    if (c.after)
      EXPECT_EQ(rig.Read("data.bin"), *c.after);
    else
      EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(rig.Shown().find("passed over: another process changed it"), std::string::npos) << rig.Shown();
    auto tree = rig.Tree();
    tree.erase("TEMP.TMP");
    tree.erase("data.bin");
    EXPECT_TRUE(tree.empty());
  }
}

// A change of the file's facts alone moves only its change time: the copy,
// made before it, would undo it.
TEST(TagFile, AChangeOfAFilesFactsMeanwhileIsNeverUndone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::function<void(const fs::path&)> check;
  };
  const std::vector<Case> cases = {
      {"narrowed", [](const fs::path& f) { fs::permissions(f, fs::perms(0600)); },
       [](const fs::path& f) { EXPECT_EQ(Mode(f), 0600u); }},
      {"made set-user", [](const fs::path& f) { ASSERT_EQ(chmod(f.c_str(), 04755), 0); },
       [](const fs::path& f) { EXPECT_EQ(Mode(f), 04755u); }},
      {"given to another user", [](const fs::path& f) { ASSERT_EQ(lchown(f.c_str(), 65534, 65534), 0); },
       [](const fs::path& f) {
         struct stat st {};
         ASSERT_EQ(lstat(f.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 65534u);
       }},
      {"an attribute set", [](const fs::path& f) { SetAttributeOf(f, "user.mark", "x"); },
       [](const fs::path& f) { EXPECT_EQ(AttributesOf(f)["user.mark"], "x"); }},
  };
  for (const bool held : {true, false})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (held ? ", held" : ", not held"));
    if (std::string(c.what) == "given to another user" && geteuid() != 0) continue;
    TagRig rig;
    const fs::path file = rig.dir / "data.bin";
    Put(file, "former", 0644);
    if (!held) rig.files.Fail(FileCall::HoldAgainstWriters).On("/data.bin").With(FileFailure::NotSupported);
    // While the copy is flushed: after it was built, before the exchange.
    rig.files.beforeCall = [&, done = false](FileCall call) mutable {
      if (call != FileCall::SyncDataTogether || done) return;
      done = true;
      c.change(file);
    };
    EXPECT_TRUE(rig.Tag("data.bin"));
    EXPECT_EQ(rig.Read("data.bin"), "former");
    c.check(file);
    EXPECT_NE(rig.Shown().find("passed over: another process changed it"), std::string::npos) << rig.Shown();
  }
}

TEST(TagFile, WhatAnotherProcessPutsUnderEitherNameAroundTheExchangeStaysUnderThatName) {
  enum class When { AtTheLookAtTempTmp, AtTheExchange, AfterTheExchange };
  struct Case {
    const char* what;
    When when;
    std::function<void(const fs::path& dir)> act;
    std::map<std::string, std::string> after;
    bool notice;
  };
  auto save = [](const fs::path& dir) {
    WriteFileBytes(dir / "new", "saved");
    fs::rename(dir / "new", dir / "data.bin");
  };
  auto remake = [](const fs::path& dir) {
    fs::remove(dir / "TEMP.TMP");
    WriteFileBytes(dir / "TEMP.TMP", "theirs");
  };
  const std::vector<Case> cases = {
      // The exchange is with the run's own copy: another process's TEMP.TMP
      // stays, and the file is tagged all the same.
      {"TEMP.TMP made anew just before the exchange", When::AtTheLookAtTempTmp, remake,
       {{"data.bin", Tagged("former")}, {"TEMP.TMP", "theirs"}}, false},
      // The exchange moves the save aside; the look after it puts it back.
      {"a save just before the exchange", When::AtTheExchange, save, {{"data.bin", "saved"}}, true},
      {"a save just after the exchange", When::AfterTheExchange, save,
       {{"data.bin", "saved"}, {"TEMP.TMP", "former"}}, true},
      {"TEMP.TMP removed just after the exchange", When::AfterTheExchange,
       [](const fs::path& dir) { fs::remove(dir / "TEMP.TMP"); },
       {{"data.bin", Tagged("former")}, {"TEMP.TMP", "former"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagRig rig;
    Put(rig.dir / "data.bin", "former");
    // After the flush of the copy the name is looked at, then the copy.
    rig.files.beforeCall = [&, synced = false, stats = 0, exchanged = false, done = false](FileCall call) mutable {
      synced = synced || call == FileCall::SyncDataTogether;
      if (synced && call == FileCall::Stat) ++stats;
      bool now = (c.when == When::AtTheLookAtTempTmp && stats == 2) ||
                 (c.when == When::AtTheExchange && call == FileCall::Exchange) ||
                 (c.when == When::AfterTheExchange && exchanged);
      exchanged = exchanged || call == FileCall::Exchange;
      if (!now || done) return;
      done = true;
      c.act(rig.dir.path());
    };
    EXPECT_TRUE(rig.Tag("data.bin"));
    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : c.after) expected[name] = "file:" + bytes;
    EXPECT_EQ(rig.Tree(), expected);
    EXPECT_EQ(rig.Shown().find("passed over: another process changed") != std::string::npos, c.notice) << rig.Shown();
    EXPECT_EQ(rig.Shown().find("TEMP.TMP is not this run's: kept") != std::string::npos,
              c.after.count("TEMP.TMP") && c.after.at("TEMP.TMP") == "theirs")
        << rig.Shown();
  }
}

TEST(TagFile, BytesWrittenToTheFileAsItsNameIsExchangedGoBackUnderTheName) {
  TagRig rig;
  Put(rig.dir / "data.bin", "former");
  // A writer that opened the file before the exchange writes after it, where
  // no hold against writers could be had.
  rig.files.Fail(FileCall::HoldAgainstWriters).On("/data.bin").With(FileFailure::NotSupported);
  rig.files.beforeCall = [&, exchanged = false, done = false](FileCall call) mutable {
    if (call == FileCall::Exchange) exchanged = true;
    // The looks just after the exchange: the name's first.
    if (call != FileCall::Stat || !exchanged || done) return;
    done = true;
    AppendFileBytes(rig.dir.path().string() + kCopy, " and a late line");
  };
  EXPECT_TRUE(rig.Tag("data.bin"));
  EXPECT_EQ(rig.Read("data.bin"), "former and a late line");
  EXPECT_FALSE(fs::exists(rig.dir / "TEMP.TMP"));
  EXPECT_NE(rig.Shown().find("passed over: another process changed it"), std::string::npos);
}

// A writer in another process, started at the given call of the tagging,
// that opens the file to append to it.
class Appender {
 public:
  explicit Appender(const fs::path& file) : file_(file) {}
  ~Appender() { Wait(); }
  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      // Not one of the tool's descriptors: a shared one would keep the
      // tool's hold on the file alive after the tool let it go.
      close_range(3, ~0u, 0);
      int fd = open(file_.c_str(), O_WRONLY | O_APPEND);
      _exit(fd >= 0 && write(fd, " appended", 9) == 9 ? 0 : 1);
    }
  }
  void Wait() {
    if (pid_ <= 0) return;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  fs::path file_;
  pid_t pid_ = 0;
};

// Until the held file (channel 1) shows a writer waiting, or a few seconds.
bool AWriterWaits() {
  if (!FindChannel(1)) return false;
  for (int i = 0; i < 500; ++i) {
    if (fcntl(FindChannel(1)->osHandle, F_GETLEASE) != F_RDLCK) return true;
    usleep(10000);
  }
  return false;
}

TEST(TagFile, AWriterThatOpensTheFileMeanwhileGetsItsWayAndTheFileIsPassedOver) {
  // The system tells the holder with SIGIO, which the tool's own handlers
  // take; this process has none.
  struct sigaction ignore{}, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGIO, &ignore, &saved);
  // During the copy, and as the file is looked at once more before the
  // exchange (the writer then waits on the file that the exchange moves).
  for (FileCall when : {FileCall::Read, FileCall::Stat}) {
    SCOPED_TRACE(static_cast<int>(when));
    TagRig rig;
    Put(rig.dir / "data.bin", "former");
    Appender appender(rig.dir / "data.bin");
    bool waits = false;
    // While both channels are open: the copy's reads, the last look.
    rig.files.beforeCall = [&, started = false](FileCall call) mutable {
      if (started || call != when || !FindChannel(1)) return;
      started = true;
      appender.Start();
      waits = AWriterWaits();
    };
    EXPECT_TRUE(rig.Tag("data.bin"));
    appender.Wait();
    ASSERT_TRUE(waits) << "no hold against writers here";
    EXPECT_EQ(rig.Read("data.bin"), "former appended");
    EXPECT_NE(rig.Shown().find(PassedOver(notice::kWriting)), std::string::npos) << rig.Shown();
  }
  sigaction(SIGIO, &saved, nullptr);
}

// With the tool's own handlers the break's signal stops the copy: the writer
// waits for the chunk under way, not for the rest of a large file.
TEST(TagFile, AWriterWaitsForAtMostTheChunkTheSystemCopiesAsItComes) {
  TagRig rig;
  const std::string former = Large(40 << 20);
  Put(rig.dir / "data.bin", former);
  // In a child: the handlers are the whole process's.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!LinuxSystem()->InstallHandlers(nullptr)) _exit(90);
    Appender appender(rig.dir / "data.bin");
    int copiesAfter = 0;
    bool waits = false;
    rig.files.beforeCall = [&, copies = 0](FileCall call) mutable {
      if (call != FileCall::CopyRange) return;
      if (++copies != 2) {
        copiesAfter += copies > 2;
        return;
      }
      appender.Start();
      waits = AWriterWaits();
    };
    const bool returned = rig.Tag("data.bin");
    appender.Wait();
    if (!returned || !waits) _exit(91);
    if (rig.Shown().find(PassedOver(notice::kWriting)) == std::string::npos) _exit(92);
    _exit(std::min(copiesAfter, 80));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 91) << "no hold against writers here, or the run ended";
  EXPECT_NE(WEXITSTATUS(status), 92) << "not passed over";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "chunks copied after the writer came";
  EXPECT_TRUE(rig.Read("data.bin") == former + " appended");
}

TEST(TagFile, AFileOpenForWritingElsewhereIsPassedOver) {
  TagRig rig;
  Put(rig.dir / "data.bin", "former");
  int writer = open((rig.dir / "data.bin").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(rig.Tag("data.bin"));
  close(writer);
  EXPECT_EQ(rig.Read("data.bin"), "former");
  EXPECT_NE(rig.Shown().find(PassedOver(notice::kWriting)), std::string::npos) << rig.Shown();
}

TEST(TagFile, AUsersOwnTempTmpInOtherLetterCaseIsNeverDeleted) {
  for (std::string mine : {"temp.tmp", "Temp.Tmp"}) {
    SCOPED_TRACE(mine);
    TagRig rig;
    Put(rig.dir / mine, "mine");
    Put(rig.dir / "a.dat", "a");
    Put(rig.dir / "b.dat", "b");
    EXPECT_TRUE(rig.Tag("a.dat"));
    EXPECT_TRUE(rig.Tag("b.dat"));
    EXPECT_EQ(rig.Read(mine), "mine");
    EXPECT_EQ(rig.Read("b.dat"), Tagged("b"));
    EXPECT_EQ(rig.Read("TEMP.TMP"), "b");
    EXPECT_EQ(rig.Tree().size(), 4u);
  }
}

TEST(TagFile, AnotherFileOfTheSameNameInOtherCaseIsLeftAloneAndLongNamesAreTagged) {
  TagRig rig;
  Put(rig.dir / "a.txt", "lower");
  Put(rig.dir / "A.TXT", "upper");
  const std::string longName(200, 'n');
  Put(rig.dir / longName, "n");
  EXPECT_TRUE(rig.Tag("a.txt"));
  EXPECT_TRUE(rig.Tag(longName));
  EXPECT_EQ(rig.Read("a.txt"), Tagged("lower"));
  EXPECT_EQ(rig.Read("A.TXT"), "upper");
  EXPECT_EQ(rig.Read(longName), Tagged("n"));
  EXPECT_EQ(rig.Shown().find("passed over"), std::string::npos) << rig.Shown();
}

TEST(TagFile, AFileWhoseOwnerCannotBeKeptIsPassedOverUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a file of another owner here";
  TagRig rig;
  const fs::path file = rig.dir / "theirs";
  Put(file, "their content", 0644);
  ASSERT_EQ(chown(file.c_str(), 4242, 4242), 0);
  rig.files.Fail(FileCall::SetOwner).On(kCopy).With(FileFailure::AccessDenied);

  EXPECT_TRUE(rig.Tag("theirs"));
  EXPECT_EQ(rig.Read("theirs"), "their content");
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_NE(rig.Shown().find(PassedOver(notice::kOwner)), std::string::npos);
}

// Where a real system refuses only in conditions a test cannot make (a file
// system without attributes or access lists, a medium that refuses them).
TEST(TagFile, AnAttributeOrAccessListTheCopyCannotGetPassesTheFileOverUntouched) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& file)> prepare;
    std::function<void(FakeFiles&)> inject;
    std::string notice;
  };
  auto accessList = [](const fs::path&, const fs::path& f) { Setfacl({"-m", "g::---,u:65534:r--", f.string()}); };
  auto attribute = [](const fs::path&, const fs::path& f) { SetAttributeOf(f, "user.origin", "cam1"); };
  const std::string kList = PassedOver(notice::kAccessList);
  const std::string kAttributes = PassedOver(notice::kAttributes);
  const std::vector<Case> cases = {
      {"the access list is not supported", accessList,
       [](FakeFiles& f) { f.Fail(FileCall::SetAttribute).On(kCopy).With(FileFailure::NotSupported); }, kList},
      {"the directory's default list cannot be taken off",
       [](const fs::path& d, const fs::path&) { Setfacl({"-d", "-m", "u:65534:rw", d.string()}); },
       [](FakeFiles& f) { f.Fail(FileCall::RemoveAttribute).On(kCopy).With(FileFailure::AccessDenied); },
       kList},
      {"a user attribute is not permitted", attribute,
       [](FakeFiles& f) { f.Fail(FileCall::SetAttribute).On(kCopy).With(FileFailure::AccessDenied); },
       kAttributes},
      {"no room for the attribute", attribute,
       [](FakeFiles& f) { f.Fail(FileCall::SetAttribute).On(kCopy).With(FileFailure::DiskFull); },
       kAttributes},
      {"the file's attributes cannot be told", attribute,
       [](FakeFiles& f) { f.Fail(FileCall::ListAttributes).On("/data.bin").With(FileFailure::AccessDenied); },
       kAttributes},
      {"an attribute cannot be read", attribute,
       [](FakeFiles& f) { f.Fail(FileCall::GetAttribute).On("/data.bin").With(FileFailure::AccessDenied); },
       kAttributes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagRig rig;
    const fs::path file = rig.dir / "data.bin";
    Put(file, "former", 0640);
    c.prepare(rig.dir.path(), file);
    const auto attributes = AttributesOf(file);
    const std::string acl = Getfacl(file);
    c.inject(rig.files);

    EXPECT_TRUE(rig.Tag("data.bin"));
    EXPECT_NE(rig.Shown().find(c.notice), std::string::npos) << rig.Shown();
    EXPECT_EQ(rig.Read("data.bin"), "former");
    EXPECT_EQ(Mode(file), 0640u);
    EXPECT_EQ(AttributesOf(file), attributes);
    EXPECT_EQ(Getfacl(file), acl);
    EXPECT_EQ(rig.files.Count(FileCall::Exchange), 0u);
  }
}

// The process's own descriptors used up but for a few, for real: wherever
// the tagging runs out of them, the run ends with "Too many files" and the
// file is as it was.
TEST(TagFile, NoDescriptorLeftEndsTheRunWithTooManyFilesAndLeavesTheFile) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' run-time needs descriptors of its own (a pipe to test memory with)";
#endif
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  bool tagged = false, ended = false;
  for (int spare = 0; spare <= 6; ++spare) {
    SCOPED_TRACE(::testing::Message() << spare << " descriptors spare");
    TagRig rig;
    Put(rig.dir / "data.bin", "former", 0640);
    std::vector<int> filler;
    rig.files.beforeCall = [&](FileCall) {
      if (!filler.empty()) return;
      for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
      for (int i = 0; i < spare && !filler.empty(); ++i) {
        close(filler.back());
        filler.pop_back();
      }
    };
    bool returned = rig.Tag("data.bin");
    for (int fd : filler) close(fd);
    if (returned) {
      tagged = true;
      EXPECT_EQ(rig.Read("data.bin"), Tagged("former")) << rig.Shown();
    } else {
      ended = true;
      EXPECT_EQ(rig.ended->error, RunError::TooManyFiles) << NumberOf(rig.ended->error);
      EXPECT_EQ(rig.Read("data.bin"), "former");
      EXPECT_EQ(Mode(rig.dir / "data.bin"), 0640u);
    }
  }
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(tagged);
}

TEST(TagFile, ANewFileIsWritableWhateverTheUmaskAndGetsTheFilesOwnBits) {
  TagRig rig;
  Put(rig.dir / "f", "x", 0664);
  mode_t saved = umask(0277);
  bool returned = rig.Tag("f");
  umask(saved);
  EXPECT_TRUE(returned);
  EXPECT_EQ(rig.Read("f"), Tagged("x"));
  EXPECT_EQ(Mode(rig.dir / "f"), 0664u);
}

TEST(TagFile, NamesItMustNotTouchArePassedOverLeavingEveryFileAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> setup;
    std::string name;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"the holding file in other letter case",
       [](const fs::path& d) { Put(d / "temp.tmp", "t"); }, "temp.tmp", false},
      {"the work list", [](const fs::path& d) { Put(d / "TEMP.DIR", "\r\nTEMP.DIR\r\n"); },
       "Temp.Dir", false},
      {"a symbolic link",
       [](const fs::path& d) {
         Put(d / "target", "t");
         fs::create_symlink("target", d / "link");
       },
       "link", true},
      {"a directory", [](const fs::path& d) { fs::create_directory(d / "d"); }, "d", true},
      {"a bare name from another directory",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         Put(d / "sub" / "only.txt", "s");
       },
       "only.txt", true},
      {"a holding name taken by a directory",
       [](const fs::path& d) {
         Put(d / "f", "f");
         fs::create_directory(d / "TEMP.TMP");
       },
       "f", true},
      {"a holding name taken by a link to another file",
       [](const fs::path& d) {
         Put(d / "f", "f");
         Put(d / "victim", "v");
         fs::create_symlink("victim", d / "TEMP.TMP");
       },
       "f", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagRig rig;
    c.setup(rig.dir.path());
    auto before = rig.Tree();

    EXPECT_TRUE(rig.Tag(c.name));
    EXPECT_EQ(rig.Tree(), before);
    EXPECT_EQ(rig.Shown().find("passed over") != std::string::npos, c.notice) << rig.Shown();
  }
}

// A work list's name is the directory entry it came from, byte for byte:
// a backslash, a character a typed name may not hold, a device's name or a
// wildcard in it is part of the name, and only that file is tagged.
TEST(TagFile, ANameTheDirectoryGaveIsTaggedByteForByte) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> beside;  // left as they are
  };
  const Case cases[] = {
      {"a backslash", "a\\b", {"a/b"}},
      {"a redirection's character", "x>y", {"y"}},
      {"a comma between two names", "a,b.nc", {"a", "b.nc"}},
      {"a device's name", "CONS:", {}},
      {"wildcards", "st*r?", {"stXrY"}},
      {"a tab and a byte 1", "t\tb\x01", {}},
      {"blanks at its ends", " x ", {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TagRig rig;
    Put(rig.dir.path() / c.name, "n");
    for (const std::string& other : c.beside) {
      fs::create_directories((rig.dir.path() / other).parent_path());
      Put(rig.dir.path() / other, "o");
    }
    EXPECT_TRUE(rig.Tag(c.name));
    auto tree = rig.Tree();
    EXPECT_EQ(tree[c.name], "file:%AOn") << rig.Shown();
    for (const std::string& other : c.beside) EXPECT_EQ(tree[other], "file:o");
    EXPECT_EQ(rig.Shown().find("passed over"), std::string::npos) << rig.Shown();
  }
}

}  // namespace
}  // namespace fz::testing
