// Whole runs through StartUp on the System double: every way a run can end.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/hooks.h"
#include "runtime/startup.h"
#include "runtime/stop_request.h"
#include "tests/support/fake_system.h"

namespace fz::testing {
namespace {

// The close hook takes no arguments, so it counts in a global, which RunEnds sets back to zero
// before each run.
int gCloseRuns = 0;
void CountClose() { ++gCloseRuns; }

// Every main program first puts a counter where the channels are closed.
void WatchCloses() { ServiceHooks.CloseHooks.Slot(1) = CountClose; }

// Raises from inside a service call, which gives the report a call to locate; the cases using it
// expect kAt behind the message.
FZ_SERVICE void FailingService(RunError error) {
  FZ_TOOL_CALL();
  RaiseRunError(error);
}

// Ends without a line end, since that is written separately once the key has been read.
const char kPrompt[] = "\r\nHit any key to return to system";

// The defaults describe an ordinary run that ends with status 0 and no output, so a case names
// just what differs. Designated initializers must follow the declaration order, so moving a field
// here means reordering the cases that name it.
struct EndCase {
  const char* name;
  void (*main)();
  SystemVersion version = {7, 0};
  bool handlersFail = false;
  // Zero means that no stop signal is pending.
  int stopSignal = 0;
  std::string out{};
  int status = 0;
  bool prompt = false;
  int closeRuns = -1;        // -1: the main program never ran
  int handlersPutBack = 1;   // 0 where the close-down leaves out its last steps
  bool displayUntouched = false;
};

// googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RunEnds : public ::testing::TestWithParam<EndCase> {};

// Sets up the doubles from the case, runs the main program to its end, then compares the exit
// status, the exact standard output, the order of prompt and key, the number of close passes and
// the state of the display.
TEST_P(RunEnds, EndAsTheirKindSays) {
  const EndCase& c = GetParam();
  FakePlatform fake;
  fake.system.version = c.version;
  fake.system.handlersFail = c.handlersFail;
  fake.system.stopSignal = c.stopSignal;
  // One key is ready, so a run that prompts can finish.
  fake.system.keys = {'x'};
  gCloseRuns = 0;

  EXPECT_EQ(RunToEnd(c.main), c.status);

  std::string expected = c.out;
  if (c.prompt) expected += std::string(kPrompt) + "\r\n";
  EXPECT_EQ(fake.system.Stdout(), expected);
  // What reached standard output and the keyboard, without the drawing.
  std::vector<std::string> events;
  // Terminal drawing is filtered out because it may fall between the events whose order is
  // compared below.
  for (const auto& e : fake.system.events)
    if (e.rfind("term:", 0) != 0) events.push_back(e);
  // The prompt comes last in a run, so the end of the list is compared: prompt, pause, discard,
  // key, line end. The size check comes first because stepping back further than the list is long
  // would be undefined.
  if (c.prompt) {
    std::vector<std::string> tail{"out:" + std::string(kPrompt), "pause", "discard", "key",
                                  "out:\r\n"};
    ASSERT_GE(events.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), events.end() - tail.size()));
  } else {
    // Without a prompt the run must not read the keyboard at all, or it would wait for a user who
    // was asked nothing.
    EXPECT_EQ(std::count(events.begin(), events.end(), "key"), 0);
  }
  // Where the main program never ran, no counter was put in the close slot and there is nothing to
  // compare.
  if (c.closeRuns >= 0) {
    EXPECT_EQ(gCloseRuns, c.closeRuns);
  }
  EXPECT_EQ(fake.system.restores, c.handlersPutBack);
  // Such runs must neither draw on the terminal nor restore it.
  if (c.displayUntouched) {
    EXPECT_EQ(fake.terminal.written, "");
    EXPECT_EQ(fake.terminal.restores, 0);
  }
}

// The same location is expected for failing services and for traps, so the reports can be compared
// as whole strings.
const char kAt[] = " in module FENZULIK at address 1A2B:00C3\r\n";

// Runs that close down in full pass the close hooks twice; fatal startup failures and the
// low-level fault pass them once. A run-time error's status is its number, such as 53 for a
// missing file, and a stop signal's is 128 plus the signal, so SIGTERM (15) gives 143. Version
// 2.10 is the lowest that runs: 2.0 is refused with a message and 1.99 silently with status 0. A
// pending stop leaves an error's report and status as they are but drops the prompt, as the
// DiskFull case shows.
INSTANTIATE_TEST_SUITE_P(
    StartUp, RunEnds,
    ::testing::Values(
        EndCase{.name = "orderly",
                .main = [] { WatchCloses(); ClearScreen(); EndProgram(); },
                .closeRuns = 2},
        EndCase{.name = "main_program_runs_out", .main = [] { WatchCloses(); }, .closeRuns = 2},
        EndCase{.name = "version_2_10_runs",
                .main = [] { WatchCloses(); EndProgram(); },
                .version = {2, 10},
                .closeRuns = 2},
        EndCase{.name = "run_time_error",
                .main = [] { WatchCloses(); ClearScreen(); FailingService(RunError::FileNotFound); },
                .out = std::string("\r\nFile not found") + kAt,
                .status = 53,
                .prompt = true,
                .closeRuns = 2},
        EndCase{.name = "version_below_2_is_silent",
                .main = [] { ADD_FAILURE() << "main program ran"; },
                .version = {1, 99},
                .handlersPutBack = 0,
                .displayUntouched = true},
        EndCase{.name = "version_2_0",
                .main = [] { ADD_FAILURE() << "main program ran"; },
                .version = {2, 0},
                .out = "\r\nRequires DOS 2.10 or later\r\n",
                .status = 1,
                .handlersPutBack = 0,
                .displayUntouched = true},
        EndCase{.name = "handlers_cannot_be_installed",
                .main = [] { ADD_FAILURE() << "main program ran"; },
                .handlersFail = true,
                .out = "\r\nError during run-time initialization\r\n",
                .status = 1,
                .handlersPutBack = 0,
                .displayUntouched = true},
        EndCase{.name = "out_of_memory",
                .main = [] { WatchCloses(); FatalStartupError(StartupFailure::OutOfMemory); },
                .out = "\r\nOut of memory\r\n",
                .status = 1,
                .closeRuns = 1,
                .handlersPutBack = 0,
                .displayUntouched = true},
        EndCase{.name = "memory_arena_damaged",
                .main = [] { WatchCloses(); FatalStartupError(StartupFailure::MemoryArena); },
                .out = "\r\nDOS memory-arena error\r\n",
                .status = 1,
                .closeRuns = 1,
                .handlersPutBack = 0,
                .displayUntouched = true},
        EndCase{.name = "far_heap_corrupt",
                .main = [] { WatchCloses(); FatalStartupError(StartupFailure::FarHeap); },
                .out = "\r\nFar heap corrupt\r\n",
                .status = 1,
                .closeRuns = 1,
                .handlersPutBack = 0,
                .displayUntouched = true},
        EndCase{.name = "console_cannot_start",
                .main = [] { WatchCloses(); FatalStartupError(StartupFailure::Initialization); },
                .out = "\r\nError during run-time initialization\r\n",
                .status = 1,
                .closeRuns = 1,
                .handlersPutBack = 0,
                .displayUntouched = true},
        EndCase{.name = "stop_signal_polled",
                .main =
                    [] {
                      WatchCloses();
                      // With a signal pending the poll does not return: it ends the run, so the
                      // line after it is a failure if reached. The next case never polls, and its
                      // orderly end still takes the signal's status.
                      PollStopRequest();
                      ADD_FAILURE() << "the stop was not acted on";
                    },
                .stopSignal = SIGTERM,
                .status = 128 + SIGTERM,
                .closeRuns = 2},
        EndCase{.name = "stop_signal_never_polled",
                .main = [] { WatchCloses(); EndProgram(); },
                .stopSignal = SIGINT,
                .status = 128 + SIGINT,
                .closeRuns = 2},
        EndCase{.name = "error_report_outranks_a_stop",
                .main = [] { WatchCloses(); FailingService(RunError::DiskFull); },
                .stopSignal = SIGHUP,
                .out = std::string("\r\nDisk full") + kAt,
                .status = 61,
                .closeRuns = 2},
        EndCase{.name = "low_level_fault",
                .main = [] { WatchCloses(); LowLevelFault(LowLevelFaultKind::StackOverflow); },
                .out = "\r\nrun-time error R6000\r\n- stack overflow\r\n",
                .status = 255,
                .closeRuns = 1},
        EndCase{.name = "break_stop",
                .main = [] { WatchCloses(); BreakStop(); },
                .out = "*Break*",
                .status = 130,
                .prompt = true,
                .closeRuns = 2},
        EndCase{.name = "division_trap",
                .main = [] { WatchCloses(); throw FakeTrap{{Trap::Division, nullptr}}; },
                .out = std::string("\r\nDivision by zero") + kAt,
                .status = 11,
                .prompt = true,
                .closeRuns = 2},
        EndCase{.name = "overflow_trap",
                .main = [] { WatchCloses(); throw FakeTrap{{Trap::Overflow, nullptr}}; },
                .out = std::string("\r\nOverflow") + kAt,
                .status = 6,
                .prompt = true,
                .closeRuns = 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing close is reported, and the close-down starts over with the
// channels that are left, then ends as that error says.
TEST(CloseDown, StartsAgainAfterAFailedClose) {
  FakePlatform fake;
  // Static, so that the lambdas can use it without a capture; it is set to zero apart from its
  // declaration because a static keeps its value when the test is repeated.
  static int closes;
  closes = 0;
  int status = RunToEnd([] {
    ServiceHooks.CloseHooks.Slot(1) = [] {
      // Raises on the first call only. If it raised again, the restarted close-down would fail as
      // well and the count of 3 below could not be reached.
      if (++closes == 1) RaiseRunError(RunError::DeviceIoError);
    };
    EndProgram();
  });
  EXPECT_EQ(status, 57);
  EXPECT_EQ(closes, 3);  // the failed one, step 1 again, and the later pass
  // One report and one prompt, although the close-down was started twice.
  EXPECT_EQ(fake.system.Stdout(), std::string("\r\nDevice I/O error") + kAt + kPrompt + "\r\n");
  EXPECT_EQ(fake.system.restores, 1);
}

// The second function given to RunToEnd empties the program's variables. The text left in the
// variable stands for an earlier run, and the test passes only if that function runs before the
// main program.
TEST(StartUp, ToolVariablesAreEmptyWhenTheMainProgramStarts) {
  FakePlatform fake;
  static Text variable;
  static bool emptyAtStart;
  variable = Text("left over");
  // Starts as false, so the test also fails if the main program is never entered.
  emptyAtStart = false;
  RunToEnd([] { emptyAtStart = variable.empty(); EndProgram(); },
           [] { variable = Text(); });
  EXPECT_TRUE(emptyAtStart);
}

// The trap is located at the trapping instruction when no service call was
// in progress, else at that call.
TEST(StartUp, TrapIsLocatedWhereItHappened) {
  // Only its address matters; being static, it can be named in the lambda without a capture.
  static const char place = 0;
  FakePlatform fake;
  RunToEnd([] { throw FakeTrap{{Trap::Division, &place}}; });
  // Stops the test here if nothing was located, as front() on an empty list is undefined.
  ASSERT_FALSE(fake.system.located.empty());
  EXPECT_EQ(fake.system.located.front(), &place);
}

// Room for 16 entries; the test below records 3 slots over 2 runs, which makes 6.
int gOrder[16];
int gOrderCount = 0;
// Each N yields a separate function, so a slot's record tells which slot was run.
template <int N>
void Record() {
  gOrder[gOrderCount++] = N;
}

TEST(RunHooks, RunsEachFilledSlotOncePerRunInSlotOrder) {
  // Slots are numbered from 1 up to the list's size. They are filled as 10, 1, 4 so that the
  // expected 1, 4, 10 can come only from the slot order, not from the order of filling.
  HookList<10> list;
  list.Slot(10) = Record<10>;
  list.Slot(1) = Record<1>;
  list.Slot(4) = Record<4>;
  gOrderCount = 0;
  RunHooks(list);
  RunHooks(list);
  EXPECT_EQ(std::vector<int>(gOrder, gOrder + gOrderCount), (std::vector<int>{1, 4, 10, 1, 4, 10}));
  RunHooks(HookList<3>{});  // all empty: no effect, no fault
}

// An empty out means that no line at all is written, not even a line end.
struct No87Case {
  const char* name;
  std::vector<std::string> environment;
  std::string out;
};

void PrintTo(const No87Case& c, std::ostream* os) { *os << c.name; }

class No87Echo : public ::testing::TestWithParam<No87Case> {};

TEST_P(No87Echo, ComesFirstAndOnlyWithText) {
  FakePlatform fake;
  fake.system.environment = GetParam().environment;
  EXPECT_EQ(RunToEnd([] { ClearScreen(); EndProgram(); }), 0);
  EXPECT_EQ(fake.system.Stdout(), GetParam().out);
  if (!GetParam().out.empty()) {
    ASSERT_FALSE(fake.system.events.empty());
    // The main program clears the screen at once, so the echo being the first event shows that it
    // came before the main program's own work.
    EXPECT_EQ(fake.system.events.front(), "out:" + GetParam().out);  // before the display is cleared
  }
}

// Before the console has started: on a terminal the bytes as their glyphs
// (this terminal has no UTF-8, so "?"), redirected as they are.
TEST(No87EchoAtStart, ReachesATerminalOnlyAsGlyphs) {
  const std::string text = "a\x01\x05\x1b[2Jz\xb0";
  for (bool onTerminal : {true, false}) {
    FakePlatform fake;
    fake.system.stdoutTerminal = onTerminal;
    fake.system.environment = {"NO87=" + text};
    EXPECT_EQ(RunToEnd([] { EndProgram(); }), 0);
    EXPECT_EQ(fake.system.Stdout(), onTerminal ? "a???[2Jz?\r\n" : text + "\r\n") << onTerminal;
  }
}

// Blanks right after the equals sign are dropped, later ones kept: "NO87=a  b " echoes "a  b "
// with its last blank. The name must match exactly from the entry's first byte, so a leading blank
// or lower case hides it. Of two entries the first is used.
INSTANTIATE_TEST_SUITE_P(
    StartUp, No87Echo,
    ::testing::Values(
        No87Case{"text_after_blanks", {"PATH=/bin", "NO87=  no coprocessor"}, "no coprocessor\r\n"},
        No87Case{"inner_and_trailing_blanks_kept", {"NO87=a  b "}, "a  b \r\n"},
        No87Case{"blanks_only", {"NO87=   "}, ""},
        No87Case{"empty", {"NO87="}, ""},
        No87Case{"other_spellings", {"no87=x", "XNO87=x", " NO87=x"}, ""},
        No87Case{"first_entry_counts", {"NO87=first", "NO87=second"}, "first\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fz::testing
