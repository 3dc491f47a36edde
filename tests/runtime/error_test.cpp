// The catalogue, the report's bytes and location, and when the key prompt waits.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/hooks.h"
#include "runtime/startup.h"
#include "tests/support/fake_system.h"
#include "tests/support/key_prompt.h"
#include "tests/support/raised.h"

namespace fz::testing {
namespace {

// Follows a run error from its number to the end of the run. RaiseRunError runs the error hooks,
// writes the report in one piece and throws a RunEnd, which the helpers catch and hand back for
// checking. ExitKeyPrompt later decides from such a RunEnd, the state of both standard streams and
// any stop signal whether to wait for a key. The fake system records writes and other calls as
// events, so the tests can compare exact bytes and their order.
struct TextCase {
  int number;
  const char* text;
};

class Catalogue : public ::testing::TestWithParam<TextCase> {};

TEST_P(Catalogue, GivesEachNumberItsText) {
  EXPECT_EQ(RunErrorText(static_cast<std::uint8_t>(GetParam().number)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    RunErrorText, Catalogue,
    ::testing::Values(TextCase{2, "Syntax error"}, TextCase{5, "Illegal function call"},
                      TextCase{11, "Division by zero"}, TextCase{53, "File not found"},
                      TextCase{69, "Communication-buffer overflow"},
                      TextCase{75, "Path/File access error"}, TextCase{76, "Path not found"},
                      // numbers without a text of their own
                      TextCase{0, "Unprintable error"}, TextCase{1, "Unprintable error"},
                      TextCase{12, "Unprintable error"}, TextCase{60, "Unprintable error"},
                      TextCase{77, "Unprintable error"}, TextCase{254, "Unprintable error"},
                      TextCase{255, "Unprintable error"}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
      // gtest allows only letters, digits and underscores in these names and needs each to be
      // unique, which the number ensures.
      return "error_" + std::to_string(info.param.number);
    });

TEST(RaiseRunError, WritesTheReportAndUnwinds) {
  FakePlatform fake;
  // The two halves appear in the report as four hex digits each, here 0BEE:F00D.
  fake.system.location = {0x0BEE, 0xF00D};
  std::optional<RunEnd> end = EndOf([] { RaiseRunError(static_cast<RunError>(12)); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, RunEnd::Kind::Error);
  EXPECT_EQ(NumberOf(end->error), 12);
  EXPECT_EQ(fake.system.Stdout(), "\r\nUnprintable error in module FENZULIK at address 0BEE:F00D\r\n");
  EXPECT_EQ(fake.system.events.size(), 1u);  // one write, nothing else
}

TEST(RaiseRunError, RunsTheErrorHooksBeforeTheReport) {
  FakePlatform fake;
  // Static because the hook below captures nothing and can reach only objects that outlive the
  // call.
  static std::string outAtHook;
  static FakeSystem* system;
  system = &fake.system;
  // Tells a hook that never ran from one that ran and found standard output still empty.
  outAtHook = "unset";
  ServiceHooks.ErrorHooks.Slot(2) = [] { outAtHook = system->Stdout(); };
  EXPECT_THROW(RaiseRunError(RunError::FileNotFound), RunEnd);
  EXPECT_EQ(outAtHook, "");
}

// A service that calls another: the report must name the tool's call of the
// outer one, which lies in the calling function's own code.
// Raises only when told to, as real services do, so the compiler cannot
// take the calls for ones that never return.
volatile std::uint8_t gInnerError = 0;

FZ_SERVICE void InnerService() {
  FZ_TOOL_CALL();
  if (gInnerError) RaiseRunError(static_cast<RunError>(gInnerError));
}

FZ_SERVICE void OuterService() {
  FZ_TOOL_CALL();
  InnerService();
}

// The linker defines these two symbols around a section whose name is a valid C identifier, so
// they bound the code of LocatedCaller.
extern "C" char __start_fz_located_caller[];
extern "C" char __stop_fz_located_caller[];

// Kept out of line so that its code stays in the named section instead of being merged into a
// caller elsewhere.
[[gnu::noinline, gnu::section("fz_located_caller")]] void LocatedCaller() {
  OuterService();
  // Not reached while gInnerError is nonzero, as the raise unwinds first. It also keeps the
  // service call from being the last one, where it could become a jump that leaves no address in
  // this section.
  EndProgram();
}

TEST(ErrorLocation, IsTheOutermostServiceCallInTheCallersCode) {
  FakePlatform fake;
  gInnerError = 70;
  EXPECT_EQ(RunToEnd(LocatedCaller), 70);
  // Stops the test here if nothing was recorded, since the next line reads element 0.
  ASSERT_EQ(fake.system.located.size(), 1u);
  auto at = static_cast<const char*>(fake.system.located[0]);
  EXPECT_GE(at, __start_fz_located_caller);
  EXPECT_LT(at, __stop_fz_located_caller);
}

struct PromptCase {
  const char* name;
  RunEnd end;
  bool stdoutTerminal = true;
  bool stdinTerminal = true;
  int stopSignal = 0;
  bool waits = false;
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class KeyPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(KeyPrompt, WaitsOnlyAfterAnErrorOnTheConsole) {
  const PromptCase& c = GetParam();
  FakePlatform fake;
  fake.system.stdoutTerminal = c.stdoutTerminal;
  fake.system.stdinTerminal = c.stdinTerminal;
  fake.system.stopSignal = c.stopSignal;
  fake.system.keys = {'a', 'b'};
  // Comes after the terminal flags are set, so the console settles on this case's streams.
  ConsoleSettleRedirection();
  ExitKeyPrompt(c.end);
  if (c.waits) {
    // The discard stands before the key, so input typed ahead of the prompt is dropped and does
    // not answer it.
    EXPECT_EQ(fake.system.events,
              (std::vector<std::string>{"out:\r\nHit any key to return to system", "pause",
                                        "discard", "key", "out:\r\n"}));
  } else {
    EXPECT_TRUE(fake.system.events.empty());
  }
}

// The redirected and stop_signal_came cases each differ from the first in one condition, which
// shows that each of them alone prevents the wait.
INSTANTIATE_TEST_SUITE_P(
    ExitKeyPrompt, KeyPrompt,
    ::testing::Values(
        PromptCase{.name = "error_on_the_console", .end = {.kind = RunEnd::Kind::Error, .error = RunError::FileNotFound}, .waits = true},
        PromptCase{.name = "break_on_the_console", .end = {.kind = RunEnd::Kind::Break}, .waits = true},
        PromptCase{.name = "orderly_end", .end = {}},
        PromptCase{.name = "standard_output_redirected", .end = {.kind = RunEnd::Kind::Error, .error = RunError::FileNotFound}, .stdoutTerminal = false},
        PromptCase{.name = "standard_input_redirected", .end = {.kind = RunEnd::Kind::Error, .error = RunError::FileNotFound}, .stdinTerminal = false},
        PromptCase{.name = "stop_signal_came", .end = {.kind = RunEnd::Kind::Error, .error = RunError::FileNotFound}, .stopSignal = SIGTERM},
        PromptCase{.name = "stopped_by_signal", .end = {.kind = RunEnd::Kind::Signal, .signal = SIGINT}},
        PromptCase{.name = "low_level_fault", .end = {.kind = RunEnd::Kind::LowLevelFault}},
        PromptCase{.name = "fatal_start_up_failure", .end = {.kind = RunEnd::Kind::StartupFailure}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fz::testing
