/*
 * Runs shell commands through RunShellCommand on doubles for the platform and its child processes.
 * The fixture's process double adds "child" to the same event list that receives output and the
 * hooks' markers, so a comparison of that list checks the whole order. With an exact COMSPEC entry
 * the command goes to that interpreter as a child request; without one it is handled here and no
 * request is recorded. The remaining tests check how the NO87 text is shown on a console rig and
 * how errno values are sorted into start outcomes.
 */
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "runtime/error.h"
#include "runtime/hooks.h"
#include "runtime/shell.h"
#include "runtime/startup.h"
#include "runtime/console.h"
#include "tests/support/console_rig.h"
#include "tests/support/fake_processes.h"
#include "tests/support/fake_system.h"
#include "tests/support/raised.h"

namespace fz::testing {
namespace {

// A whole NAME=value entry, as the double's environment holds it; the child's program is what
// follows the first equals sign.
constexpr char kComspec[] = "COMSPEC=/opt/fz/fzcmd";

// What happened around the child, in order, standard output ("out:...")
// among the hooks and the child: the System double's events.
std::vector<std::string>* gEvents;

// The hook lambdas capture nothing and reach the event list through gEvents. The constructor
// points it at this test's own list, because googletest builds a new fixture for each test and the
// former list is gone by then.
class RunShell : public ::testing::Test {
 protected:
  RunShell() {
    gEvents = &fake_.system.events;
    fake_.system.environment = {kComspec};
    fake_.system.location = std::nullopt;
    fake_.terminal.present = false;
    processes_.onRun = [](const ChildRequest&) { gEvents->push_back("child"); };
  }

  // Leaves gaps on purpose: slot 3 before the child and slot 2 after it stay empty, so the
  // expected orders also show that empty slots are skipped. Calling it again overwrites the same
  // slots and adds no further markers.
  void Hooks() {
    auto& before = ServiceHooks.BeforeChildHooks;
    before.Slot(1) = [] { gEvents->push_back("before 1"); };
    before.Slot(2) = [] { gEvents->push_back("before 2"); };
    before.Slot(4) = [] { gEvents->push_back("before 4"); };
    auto& after = ServiceHooks.AfterChildHooks;
    after.Slot(1) = [] { gEvents->push_back("after 1"); };
    after.Slot(3) = [] { gEvents->push_back("after 3"); };
  }

  std::vector<std::string>& events() { return fake_.system.events; }

  // Declared ahead of fake_, which is given its address; members are destroyed in reverse order,
  // so processes_ also outlives fake_.
  FakeProcesses processes_;
  FakePlatform fake_{&processes_};
};

TEST_F(RunShell, HandsTheLineOverAfterSlashCUpTo124Bytes) {
  struct Case {
    std::string command;
    bool runs;
  };
  // 124 bytes pass and 125 are refused. The last command has just 20 bytes, so its refusal comes
  // from the zero byte inside it; the explicit length keeps the literal from being cut there.
  const Case cases[] = {
      {"", true},
      {" dir /b A b ", true},
      {std::string(124, 'x'), true},
      {std::string(125, 'x'), false},
      {std::string(300, 'x'), false},
      {std::string("DIR /B a\0b>>TEMP.DIR", 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.size());
    ResetErrorState();
    processes_.requests.clear();
    events().clear();
    Hooks();
    if (c.runs) {
      RunShellCommand(Text(c.command));
      ASSERT_EQ(processes_.requests.size(), 1u);
      // An empty command starts the interpreter with no arguments at all. Otherwise there are
      // exactly two, and the command is one of them, unsplit and with its outer blanks kept.
      std::vector<std::string> tail;
      if (!c.command.empty()) tail = {"/C", c.command};
      EXPECT_EQ(processes_.requests[0].arguments, tail);
    } else {
      EXPECT_EQ(RaisedError([&] { RunShellCommand(Text(c.command)); }), RunError::IllegalFunctionCall);
      EXPECT_TRUE(processes_.requests.empty());
      // Refused before anything else: no hand-over, only the report.
      ASSERT_EQ(events().size(), 1u);
      EXPECT_NE(events()[0].find("Illegal function call"), std::string::npos);
    }
  }
}

TEST_F(RunShell, InterpreterIsTheFirstExactComspecElseTheBundledCommandsHere) {
  struct Case {
    std::vector<std::string> environment;
    std::optional<std::string> program;  // none: no child, the command ran here
  };
  // The name must match in case and stand directly before the equals sign, and the first match
  // wins. The value runs to the end of the entry, so "COMSPEC=/y=z" gives "/y=z". An empty value
  // still counts as found: a child is requested with an empty program name.
  const Case cases[] = {
      {{"PATH=/bin"}, std::nullopt},
      {{"comspec=/bin/evil"}, std::nullopt},
      {{"Comspec=/bin/evil", "XCOMSPEC=/x", "COMSPEC =/y"}, std::nullopt},
      {{"COMSPEC=/a b/c", "COMSPEC=/second"}, "/a b/c"},
      {{"comspec=/x", "COMSPEC=/y=z"}, "/y=z"},
      {{"COMSPEC="}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.value_or("(here)"));
    processes_.requests.clear();
    fake_.system.errors.clear();
    fake_.system.environment = c.environment;
    RunShellCommand("NOSUCH COMMAND");
    if (!c.program) {
      EXPECT_TRUE(processes_.requests.empty());
      EXPECT_EQ(fake_.system.errors, "Bad command or file name\r\n");
      continue;
    }
    ASSERT_EQ(processes_.requests.size(), 1u);
    EXPECT_EQ(processes_.requests[0].program, *c.program);
    EXPECT_EQ(processes_.requests[0].environment, c.environment);
  }
}

TEST_F(RunShell, StepsAsideAroundTheChildAndEchoesNo87AfterIt) {
  fake_.system.environment = {"NO87=  coprocessor off", kComspec};
  Hooks();
  RunShellCommand("DEL TEMP.TMP");
  RunShellCommand("DEL TEMP.TMP");
  // Run twice to show that hooks stay in their slots and the NO87 text is echoed after each child,
  // ahead of the after hooks, without its leading blanks.
  const std::vector<std::string> once = {"before 1", "before 2", "before 4", "child",
                                         "out:coprocessor off\r\n", "after 1", "after 3"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(events(), twice);
}

TEST_F(RunShell, BundledCommandRunsBetweenTheHooksAndEchoesNo87AfterIt) {
  fake_.system.environment = {"NO87=  coprocessor off"};
  Hooks();
  RunShellCommand("NOSUCH COMMAND");
  const std::vector<std::string> expected = {"before 1", "before 2", "before 4",
                                             "err:Bad command or file name\r\n",
                                             "out:coprocessor off\r\n", "after 1", "after 3"};
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(processes_.requests.empty());
}

TEST_F(RunShell, FailureToStartRaisesAfterTheRestore) {
  struct Case {
    ChildOutcome outcome;
    int error;  // 0: none
    const char* text;
  };
  // The numbers are written out, not taken from RunError, so the test also pins the values a
  // program sees.
  const Case cases[] = {
      {ChildOutcome::Ran, 0, ""},
      {ChildOutcome::OutOfMemory, 7, "Out of memory"},
      {ChildOutcome::CannotStart, 5, "Illegal function call"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ResetErrorState();
    events().clear();
    Hooks();
    processes_.outcome = c.outcome;
    if (c.error == 0) {
      RunShellCommand("RENAME A TEMP.TMP");
      EXPECT_EQ(events().back(), "after 3");
      continue;
    }
    EXPECT_EQ(NumberOf(RaisedError([] { RunShellCommand("RENAME A TEMP.TMP"); })), c.error);
    // Indexes 0 to 2 are the before hooks, 3 the child, 4 and 5 the after hooks, and 6 the report.
    // The error is thus reported after the after hooks have run.
    ASSERT_EQ(events().size(), 7u);
    EXPECT_EQ(events()[5], "after 3");
    EXPECT_NE(events()[6].find(c.text), std::string::npos);
  }
}

// The echo's control bytes and an escape sequence in it: their glyphs on the
// display, nothing the terminal would act on; redirected, the bytes as they are.
TEST(No87AfterACommand, ShowsEveryByteAsItsGlyphOnTheDisplayAndAsItIsRedirected) {
  // Sent raw, byte 7 would ring the bell, byte 10 would move down a line and ESC [2J would clear
  // the screen.
  const std::string text = "a\x01\x07\x0a\x1b[2Jz";
  for (bool onTerminal : {true, false}) {
    SCOPED_TRACE(onTerminal ? "on the display" : "redirected");
    ConsoleRig rig(80, 25, onTerminal);
    rig.system.environment = {"NO87=" + text};
    rig.Start();
    ClearScreen();
    RunShellCommand("NOSUCH COMMAND");
    EXPECT_EQ(rig.terminal.bells, 0);
    // The streamed front() is evaluated only if the expectation fails, so it is not called on an
    // empty list.
    EXPECT_TRUE(rig.terminal.unknown.empty()) << rig.terminal.unknown.front();
    if (onTerminal) {
      EXPECT_EQ(rig.terminal.Row(1), "a\u263A\u2022\u25D9\u2190[2Jz");
      // The echo's own line end moves the cursor from row 1 to row 2; had byte 10 acted as a line
      // feed too, it would be further down.
      EXPECT_EQ(TheConsole().cursorRow, 2);
      EXPECT_EQ(rig.system.Stdout(), "");
    } else {
      EXPECT_EQ(rig.terminal.Row(1), "");
      EXPECT_EQ(rig.system.Stdout(), text + "\r\n");
    }
  }
}

TEST(ChildStart, WantOfMemoryOrProcessRoomIsOutOfMemory) {
  EXPECT_EQ(ClassifyStartFailure(ENOMEM), ChildOutcome::OutOfMemory);
  EXPECT_EQ(ClassifyStartFailure(EAGAIN), ChildOutcome::OutOfMemory);
  // These errors concern the program file or its arguments, not a lack of resources.
  for (int error : {ENOENT, EACCES, ENOEXEC, ENOTDIR, ELOOP, E2BIG, ETXTBSY})
    EXPECT_EQ(ClassifyStartFailure(error), ChildOutcome::CannotStart) << error;
}

}  // namespace
}  // namespace fz::testing
