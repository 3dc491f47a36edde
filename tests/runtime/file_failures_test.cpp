// Which run-time error each failure of the file layer raises, operation by
// operation: the tables cell by cell, then every service that meets such a
// failure (injected by the file double), which must raise what its
// operation's row says, and a stop that ended a wait.
#include <signal.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/binary.h"
#include "runtime/channels.h"
#include "runtime/copy_channels.h"
#include "runtime/run_files.h"
#include "runtime/directory.h"
#include "runtime/file_failures.h"
#include "runtime/held_file.h"
#include "runtime/text_lines.h"
#include "tests/support/channel_bench.h"
#include "tests/support/fake_system.h"
#include "tests/support/raised.h"

namespace fz::testing {
namespace {

using F = FileFailure;
using Op = FileOperation;

// Every failure the file layer reports, in the order of the columns below.
constexpr F kFailures[] = {
    F::FileNotFound, F::PathNotFound, F::AccessDenied,  F::SharingViolation,
    F::TooManyFiles, F::NotEnoughMemory, F::DiskFull,   F::DirectoryFull,
    F::WriteProtected, F::IoError,     F::UnknownUnit,  F::NameTooLong,
    F::AlreadyExists, F::NotSupported, F::Interrupted,  F::Other,
};
// Taken from kFailures, so the columns grow with that list. A row that then gives too few numbers
// still compiles: std::array fills the rest with 0, which the tests read as a service that goes
// on.
constexpr std::size_t kKinds = std::size(kFailures);

// One row of the table. errors[k] belongs to kFailures[k], so the list and the columns must keep
// the same order.
struct Expected {
  Op operation;
  const char* name;
  std::array<int, kKinds> errors;
};

// The error each failure raises in each operation; 0 where every service of
// the operation goes on instead.
const Expected kExpected[] = {
    //                                      FNF PNF AD  SV  TMF NEM DF  DrF WP  IO  UU  NTL AE  NS  Int Oth
    {Op::OpenInput,      "OpenInput",      {53, 76, 75, 70, 67, 53, 53, 53, 70, 57, 68, 64, 53, 53, 53, 53}},
    {Op::OpenOutput,     "OpenOutput",     { 0, 76, 75, 70, 67, 67, 67, 67, 70, 57, 68, 64, 67, 67, 67, 67}},
    {Op::OpenRandom,     "OpenRandom",     { 0, 76, 75, 70, 75, 75, 75, 75, 70, 57, 68, 64, 75, 75, 75, 75}},
    {Op::CreateOutput,   "CreateOutput",   {53, 67, 75, 75, 67, 67, 67, 67, 70, 57, 68, 64, 67, 67, 67, 67}},
    {Op::CreateRandom,   "CreateRandom",   {53, 75, 75, 75, 75, 75, 75, 67, 70, 57, 68, 64, 75, 75, 75, 75}},
    {Op::ReopenOutput,   "ReopenOutput",   {53, 67, 75, 70, 67, 67, 67, 67, 70, 57, 68, 64, 67, 67, 67, 67}},
    {Op::ReopenRandom,   "ReopenRandom",   {53, 75, 75, 70, 75, 75, 75, 75, 70, 57, 68, 64, 75, 75, 75, 75}},
    {Op::OpenForCopy,    "OpenForCopy",    {75, 76, 75, 70, 67, 75, 75, 67, 70, 57, 68, 64, 75, 75, 75, 75}},
    {Op::OpenHeld,       "OpenHeld",       {75, 76, 75, 70, 67, 75, 61, 67, 70, 57, 68, 64, 75, 75, 75, 75}},
    {Op::DescribeOpened, "DescribeOpened", {75, 75, 75, 75, 75, 75, 75, 75, 70, 57, 68, 64, 75, 75, 75, 75}},
    {Op::DescribeHeld,   "DescribeHeld",   {75, 75, 75, 75, 75, 75, 75, 75, 70, 57, 68, 75, 75, 75, 75, 75}},
    {Op::Transfer,       "Transfer",       {75, 75, 75, 70, 75, 75, 75, 75, 70, 57, 68, 75, 75, 75, 75, 75}},
    {Op::Store,          "Store",          {75, 75, 75, 70, 75, 75, 61, 75, 70, 57, 68, 75, 75, 75, 75, 75}},
    {Op::DeviceTransfer, "DeviceTransfer", {57, 57, 57, 57, 57, 57, 57, 57, 70, 57, 68, 57, 57, 57, 57, 57}},
    {Op::Position,       "Position",       {63, 63, 63, 63, 63, 63, 63, 63, 70, 57, 68, 63, 63, 63, 63, 63}},
    {Op::Name,           "Name",           {75, 76, 75, 70, 67, 75, 61, 61, 70, 57, 68, 75, 75, 75, 75, 75}},
};

// Indexes by the numeric value of the operation, which works only while the rows stand in the
// enum's order; the first test asserts that order.
const Expected& ExpectedFor(Op operation) { return kExpected[static_cast<std::size_t>(operation)]; }

// Finds the column by the failure's position in kFailures. DiskFull stands at index 6, so for
// OpenHeld the answer is errors[6], which is 61. A failure absent from kFailures would give the
// index kKinds, one past the end of the row.
int ExpectedError(Op operation, F failure) {
  const auto at = std::find(std::begin(kFailures), std::end(kFailures), failure) - std::begin(kFailures);
  return ExpectedFor(operation).errors[static_cast<std::size_t>(at)];
}

// Asks RunErrorFor directly, with no service and no file involved, so a cell that differs shows
// here apart from the way the services use the table.
TEST(FileFailureTables, EachOperationRaisesWhatItsServicesAlwaysRaised) {
  for (std::size_t i = 0; i < std::size(kExpected); ++i) {
    const Expected& row = kExpected[i];
    SCOPED_TRACE(row.name);
    // ASSERT and not EXPECT, because with a misplaced row ExpectedFor would answer for the wrong
    // operation in the other tests too.
    ASSERT_EQ(static_cast<std::size_t>(row.operation), i) << "rows in the order of the operations";
    for (std::size_t k = 0; k < kKinds; ++k) {
      // RunErrorFor is not asked about such a cell, for instance FileNotFound under OpenOutput.
      // The next test covers it by expecting the service to raise nothing.
      if (row.errors[k] == 0) continue;
      SCOPED_TRACE(FileFailureName(kFailures[k]));
      EXPECT_EQ(NumberOf(RunErrorFor(row.operation, kFailures[k])), row.errors[k]);
    }
  }
}

// A scratch directory as the current directory, the file double over the
// real layer, and a system whose stop signal a case can make pending.
struct Rig {
  // Declared before bench, hence built first and destroyed last, so the bench lives wholly within
  // the lifetime of the fake platform.
  FakePlatform fake;
  ChannelBench bench;
  // Refers into bench, so a copied Rig would go on arming failures in the original's double. The
  // tests build a new Rig for each run and pass it by reference.
  FakeFiles& files = bench.files;
  // The held file belongs to the double, which is gone by the reset.
  ~Rig() { ReleaseHeldFile(); }

  std::string Path(const std::string& name) const { return bench.Path(name); }
  // The current directory's own name, for a failure chosen on it.
  std::string DirectoryEnd() const { return "/" + bench.dir.path().filename().string(); }
};

// One service as the tests drive it. A failure that the service never meets shows up as well: the
// run then raises nothing where the row asks for a number.
struct Entry {
  const char* label;
  Op operation;
  std::function<void(Rig&, F)> run;  // arms the failure, then calls the service
  // Overrides the row for this service alone. OpenForCopy gives 75 for AlreadyExists, yet the
  // new-channel entry lists that failure and so must raise nothing.
  std::vector<F> goesOn = {};        // answered by the service instead of raised
  // When false, the service must raise its row's number for Interrupted even though a stop is
  // pending.
  bool stopsFirst = true;            // Interrupted with a stop pending ends the run as the stop
};

// Binary tries three accesses before a refusal counts; the injection hits
// each try.
int Tries(OpenMode mode, F f) {
  // Binary with AccessDenied gives 3, Binary with DiskFull gives 1, and Random with AccessDenied
  // gives 1. After a single injected refusal Binary's second try would succeed, and the expected
  // error would not come.
  return mode == Binary && (f == F::AccessDenied || f == F::SharingViolation) ? 3 : 1;
}

// The file exists, so without the injection the first open would succeed. The lambda takes mode by
// value because it runs after this function has returned.
Entry FirstOpen(const char* label, Op operation, OpenMode mode) {
  return {label, operation, [mode](Rig& r, F f) {
            r.bench.Put("data.txt", "x");
            r.files.Fail(FileCall::Open).On("/data.txt").Times(Tries(mode, f)).With(f);
            Open("data.txt", 1, mode);
          }};
}

// No file is put there, so the service's first open misses and it turns to Create, where the
// failure waits.
Entry Making(const char* label, Op operation, OpenMode mode) {
  return {label, operation, [mode](Rig& r, F f) {
            r.files.Fail(FileCall::Create).On("/new.txt").With(f);
            Open("new.txt", 1, mode);
          }};
}

// The first open meets the missing file for real.
Entry OpenAfterMaking(const char* label, Op operation, OpenMode mode) {
  // Nth(2) passes over that miss: open 1 finds nothing, Create makes the file, and the failure
  // begins at open 2. For Binary refused access it has to last through three tries, opens 2 to 4.
  return {label, operation, [mode](Rig& r, F f) {
            r.files.Fail(FileCall::Open).On("/new.txt").Nth(2).Times(Tries(mode, f)).With(f);
            Open("new.txt", 1, mode);
          }};
}

// The file does not exist beforehand. Holding it opens, describes and cuts it and writes the two
// bytes given here, so a failure armed before this call strikes the hold itself, and one armed
// after it strikes a later service.
void HoldWorkList(Rig& r) { HoldFile(r.Path("h.dir"), "h.dir", "\r\n"); }

// The entries follow the order of the table's rows. Where the failing file call is part of an open
// or a hold, the failure is armed before that call. Elsewhere the preparation comes first, so that
// it cannot meet the failure in place of the service under test.
std::vector<Entry> Entries() {
  return {
      FirstOpen("Input open", Op::OpenInput, Input),
      FirstOpen("Output open", Op::OpenOutput, Output),
      FirstOpen("Append open", Op::OpenOutput, Append),
      FirstOpen("Random open", Op::OpenRandom, Random),
      FirstOpen("Binary open", Op::OpenRandom, Binary),
      Making("Output making", Op::CreateOutput, Output),
      Making("Append making", Op::CreateOutput, Append),
      Making("Random making", Op::CreateRandom, Random),
      Making("Binary making", Op::CreateRandom, Binary),
      OpenAfterMaking("Output open after making", Op::ReopenOutput, Output),
      OpenAfterMaking("Append open after making", Op::ReopenOutput, Append),
      OpenAfterMaking("Random open after making", Op::ReopenRandom, Random),
      OpenAfterMaking("Binary open after making", Op::ReopenRandom, Binary),
      {"new channel", Op::OpenForCopy,
       [](Rig& r, F f) {
         r.files.Fail(FileCall::CreateNew).On("/n.tmp").With(f);
         OpenNewChannel(r.Path("n.tmp"), 1);
       },
       {F::AlreadyExists}},
      {"channel to read", Op::OpenForCopy,
       [](Rig& r, F f) {
         // The file is really there, so FileNotFound and SharingViolation, which this service
         // answers without an error, come from the injection alone.
         r.bench.Put("data.txt", "x");
         r.files.Fail(FileCall::Open).On("/data.txt").With(f);
         OpenChannelToRead(r.Path("data.txt"), 1);
       },
       {F::FileNotFound, F::SharingViolation}},
      {"file of the run's own", Op::OpenForCopy,
       [](Rig& r, F f) {
         r.files.Fail(FileCall::CreateNew).On("/r.txt").With(f);
         WriteNewFileSetAside(r.Path("r.txt"), "record", 1);
       },
       {F::AlreadyExists}},
      {"work list open", Op::OpenHeld,
       [](Rig& r, F f) {
         r.files.Fail(FileCall::OpenHeld).On("/h.dir").With(f);
         HoldWorkList(r);
       }},
      {"facts of an Input open", Op::DescribeOpened,
       [](Rig& r, F f) {
         r.bench.Put("data.txt", "x");
         // An Input open asks for the facts as part of opening, so the failure must be armed
         // before Open.
         r.files.Fail(FileCall::Describe).On("/data.txt").With(f);
         Open("data.txt", 1, Input);
       }},
      {"facts of a new channel", Op::DescribeOpened,
       [](Rig& r, F f) {
         r.files.Fail(FileCall::Describe).On("/n.tmp").With(f);
         OpenNewChannel(r.Path("n.tmp"), 1);
       }},
      {"facts of the work list as opened", Op::DescribeHeld,
       [](Rig& r, F f) {
         r.files.Fail(FileCall::Describe).On("/h.dir").With(f);
         HoldWorkList(r);
       },
       {}, false},
      {"size of the work list", Op::DescribeHeld,
       [](Rig& r, F f) {
         // Held before the arming, because the hold describes the file too. It would raise the
         // same numbers itself, and the case would pass without reaching HeldFileSize.
         HoldWorkList(r);
         r.files.Fail(FileCall::Describe).On("/h.dir").With(f);
         HeldFileSize();
       },
       {}, false},
      {"facts of a channel", Op::Transfer,
       [](Rig& r, F f) {
         Open("t.bin", 1, Binary);
         // Armed only after the open: a Describe during an open goes by DescribeOpened, where
         // SharingViolation is 75 and not the 70 of this row.
         r.files.Fail(FileCall::Describe).On("/t.bin").With(f);
         ChannelFileFacts(1);
       }},
      {"permission bits", Op::Transfer,
       [](Rig& r, F f) {
         Open("t.bin", 1, Binary);
         r.files.Fail(FileCall::SetPermissions).On("/t.bin").With(f);
         SetChannelPermissions(1, 0600);
       }},
      {"line read", Op::Transfer,
       [](Rig& r, F f) {
         r.bench.Put("data.txt", "ab\r\n");
         Open("data.txt", 1, Input);
         r.files.Fail(FileCall::Read).On("/data.txt").With(f);
         ReadLine(1);
       }},
      {"cut at the first flush", Op::Transfer,
       [](Rig& r, F f) {
         // Opening for Output leaves the old bytes alone. The cut waits for the first flush, which
         // here is the close, although nothing was written.
         r.bench.Put("o.txt", "old");
         Open("o.txt", 1, Output);
         r.files.Fail(FileCall::Truncate).On("/o.txt").With(f);
         CloseChannel({1});
       }},
      {"end of the work list", Op::Transfer,
       [](Rig& r, F f) {
         HoldWorkList(r);
         r.files.Fail(FileCall::Read).On("/h.dir").With(f);
         CheckHeldFile();
       },
       {}, false},
      {"line flushed at the close", Op::Store,
       [](Rig& r, F f) {
         Open("o.txt", 1, Output);
         // The line stays buffered until the close, so a Write failure armed after WriteLine still
         // meets it.
         WriteLine(1, Text("abc"));
         r.files.Fail(FileCall::Write).On("/o.txt").With(f);
         CloseChannel({1});
       }},
      {"bytes written", Op::Store,
       [](Rig& r, F f) {
         Open("t.bin", 1, Binary);
         r.files.Fail(FileCall::Write).On("/t.bin").With(f);
         WriteBytes(1, Text("ab"));
       }},
      {"data synced", Op::Store,
       [](Rig& r, F f) {
         Open("t.bin", 1, Binary);
         r.files.Fail(FileCall::SyncData).On("/t.bin").With(f);
         SyncChannel(1);
       }},
      {"close of a file", Op::Store,
       [](Rig& r, F f) {
         Open("o.txt", 1, Output);
         // A failed close of a file counts as a failed store: DiskFull raises 61 here, but 57 in
         // the device close below.
         r.files.Fail(FileCall::Close).On("/o.txt").With(f);
         CloseChannel({1});
       },
       {}, false},
      {"cut of the work list", Op::Store,
       [](Rig& r, F f) {
         r.files.Fail(FileCall::Truncate).On("/h.dir").With(f);
         HoldWorkList(r);
       },
       {}, false},
      {"first bytes of the work list", Op::Store,
       [](Rig& r, F f) {
         r.files.Fail(FileCall::Write).On("/h.dir").With(f);
         HoldWorkList(r);
       },
       {}, false},
      {"line written to a device", Op::DeviceTransfer,
       [](Rig& r, F f) {
         // A line to a device goes out at once, so the failure comes from WriteLine itself and no
         // close is needed, unlike the file's line above.
         Open("/dev/null", 1, Output);
         r.files.Fail(FileCall::Write).On("/dev/null").With(f);
         WriteLine(1, Text("abc"));
       }},
      {"close of a device", Op::DeviceTransfer,
       [](Rig& r, F f) {
         Open("/dev/null", 1, Output);
         r.files.Fail(FileCall::Close).On("/dev/null").With(f);
         CloseChannel({1});
       },
       {}, false},
      {"Append's move to the end", Op::Position,
       [](Rig& r, F f) {
         r.bench.Put("o.txt", "old");
         // The seek to the end happens inside the Append open, which is why the arming precedes
         // it.
         r.files.Fail(FileCall::Seek).On("/o.txt").With(f);
         Open("o.txt", 1, Append);
       },
       {}, false},
      {"Binary position", Op::Position,
       [](Rig& r, F f) {
         Open("t.bin", 1, Binary);
         r.files.Fail(FileCall::Seek).On("/t.bin").With(f);
         // The explicit position 3 is what calls for the Seek that fails.
         WriteBytes(1, 3, Text("ab"));
       },
       {}, false},
      {"work list read from its start", Op::Position,
       [](Rig& r, F f) {
         HoldWorkList(r);
         r.files.Fail(FileCall::Seek).On("/h.dir").With(f);
         OpenHeldForLines(2);
       },
       {}, false},
      {"name replaced", Op::Name,
       [](Rig& r, F f) {
         r.bench.Put("a", "1");
         r.bench.Put("b", "2");
         // The failure is chosen on the second argument, the name being replaced; the exchange
         // below chooses its second name too.
         r.files.Fail(FileCall::Replace).On("/b").With(f);
         ReplaceName(r.Path("a"), r.Path("b"));
       },
       {}, false},
      {"names exchanged", Op::Name,
       [](Rig& r, F f) {
         r.bench.Put("a", "1");
         r.bench.Put("b", "2");
         r.files.Fail(FileCall::Exchange).On("/b").With(f);
         ExchangeNames(r.Path("a"), r.Path("b"));
       },
       // A mount on one of the names: the caller passes the file over.
       {F::FileNotFound, F::NotSupported, F::SharingViolation}, false},
      {"directory flushed", Op::Name,
       [](Rig& r, F f) {
         // This call and the lock below act on the directory itself, so the failure is chosen by
         // the directory's own name and not by that of a file in it.
         r.files.Fail(FileCall::SyncDirectory).On(r.DirectoryEnd()).With(f);
         SyncCurrentDirectory();
       },
       {}, false},
      {"directory locked", Op::Name,
       [](Rig& r, F f) {
         r.files.Fail(FileCall::LockDirectory).On(r.DirectoryEnd()).With(f);
         LockCurrentDirectory();
       },
       {F::SharingViolation, F::NotSupported}, false},
  };
}

bool Has(const std::vector<F>& failures, F f) {
  return std::find(failures.begin(), failures.end(), f) != failures.end();
}

TEST(FileFailureTables, EveryServiceRaisesByItsOperationsTable) {
  for (const Entry& entry : Entries()) {
    SCOPED_TRACE(entry.label);
    for (std::size_t k = 0; k < kKinds; ++k) {
      const F f = kFailures[k];
      SCOPED_TRACE(FileFailureName(f));
      const int error = Has(entry.goesOn, f) ? 0 : ExpectedError(entry.operation, f);
      // New for every cell, since a run leaves files, channels or a held file behind. A new.txt
      // left over from one making entry would let the next first open succeed, and Create would
      // not be reached.
      Rig r;
      // No stop is pending in this test, so Interrupted is checked against the table like the
      // others: 53 for an Input open.
      EXPECT_EQ(NumberOf(RaisedError([&] { entry.run(r, f); })), error);
    }
  }
}

// A wait that a stop signal cut short is no failure of the file: where the
// service looks for the stop, the run ends as the stop, else by the table.
TEST(FileFailureTables, AnInterruptedWaitEndsTheRunAsTheStopWhereTheServiceLooks) {
  for (const Entry& entry : Entries()) {
    // No entry lists Interrupted at present. One that did would raise nothing, and the assertion
    // below would end the test.
    if (Has(entry.goesOn, F::Interrupted)) continue;
    SCOPED_TRACE(entry.label);
    Rig r;
    // The stop is pending during the preparation as well. In an entry that expects an error, a
    // preparing call that looked for the stop would end the run too soon and fail the case.
    r.fake.system.stopSignal = SIGTERM;
    std::optional<RunEnd> end = EndOf([&] { entry.run(r, F::Interrupted); });
    // The lines below dereference the result, so a run that ended without a RunEnd has to leave
    // the test here.
    ASSERT_TRUE(end.has_value());
    if (entry.stopsFirst) {
      EXPECT_EQ(static_cast<int>(end->kind), static_cast<int>(RunEnd::Kind::Signal));
      EXPECT_EQ(end->signal, SIGTERM);
    } else {
      EXPECT_EQ(static_cast<int>(end->kind), static_cast<int>(RunEnd::Kind::Error));
      // The number still depends on the operation: 63 for a failed Position, 57 for the close of a
      // device and 75 for a directory flush.
      EXPECT_EQ(NumberOf(end->error), ExpectedError(entry.operation, F::Interrupted));
    }
  }
}

}  // namespace
}  // namespace fz::testing
