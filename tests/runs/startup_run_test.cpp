// Real runs as child processes: how the report, the faults and the NO87 echo
// reach standard output, and which exit status each end gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "platform/system.h"
#include "tests/support/run_program.h"
#include "tool/facts.h"

namespace fz::testing {
namespace {

// The two groups capture the two halves of the address, each exactly four upper-case hexadecimal
// digits.
const std::string kLocation = " in module FENZULIK at address ([0-9A-F]{4}):([0-9A-F]{4})\r\n";

// A non-empty list replaces the whole environment of the run, so nothing set outside reaches it.
// An empty list leaves the options' defaults in place.
RunOptions In(const TempDir& dir, std::vector<std::string> environment = {}) {
  RunOptions options;
  options.directory = dir.path();
  if (!environment.empty()) {
    options.replaceEnvironment = true;
    options.environment = std::move(environment);
  }
  return options;
}

// The offset group of a report, which must be the same in every run.
std::string OffsetOf(const std::string& out, const std::string& text) {
  std::smatch m;
  // The whole output must match, so extra text before or after the report counts as no report. The
  // text returned then is not four characters long, which fails the callers' size check and shows
  // the output.
  if (!std::regex_match(out, m, std::regex("\r\n" + text + kLocation))) return "no report: " + out;
  return m[2];
}

TEST(Run, OrderlyEndWritesNothingAfterTheLastLine) {
  TempDir dir;
  RunResult r = RunProgram(BuildPath("fenzulik"), {}, In(dir));
  EXPECT_EQ(r.exitStatus, 0);
  std::string last = std::string(fz::kUsage[3]) + "\r\n";
  // Without this check the subtraction below would wrap around on short output.
  ASSERT_GE(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

TEST(Run, ErrorReportIsExactAndLocatedAlikeInEveryRun) {
  TempDir dir;
  RunResult first = RunProgram(BuildPath("fz_probe"), {"error", "53"}, In(dir));
  RunResult second = RunProgram(BuildPath("fz_probe"), {"error", "53"}, In(dir));
  EXPECT_EQ(first.exitStatus, 53);
  EXPECT_EQ(second.exitStatus, 53);
  std::string offset = OffsetOf(first.out, "File not found");
  EXPECT_EQ(offset.size(), 4u) << offset;
  // Only the offset is compared between runs; the first half of the address may differ.
  EXPECT_EQ(OffsetOf(second.out, "File not found"), offset);
}

TEST(Run, DivisionTrapIsRunTimeError11AtItsOwnPlace) {
  TempDir dir;
  RunResult first = RunProgram(BuildPath("fz_probe"), {"divide"}, In(dir));
  RunResult second = RunProgram(BuildPath("fz_probe"), {"divide"}, In(dir));
  EXPECT_EQ(first.exitStatus, 11);
  std::string offset = OffsetOf(first.out, "Division by zero");
  EXPECT_EQ(offset.size(), 4u) << offset;
  // The trap must be located as repeatably as a reported error.
  EXPECT_EQ(OffsetOf(second.out, "Division by zero"), offset);
}

struct FaultCase {
  const char* mode;
  const char* report;
};

// GoogleTest finds this by argument type and prints the mode instead of the raw bytes of the case.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.mode; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreReportedInTheirOwnFormWithStatus255) {
  TempDir dir;
  RunResult r = RunProgram(BuildPath("fz_probe"), {GetParam().mode}, In(dir));
  // The process has to end by its own exit, not be killed by the signal behind the fault.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 255);
  EXPECT_EQ(r.out, GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(
    LowLevelFault, Faults,
    ::testing::Values(
        FaultCase{"overflow", "\r\nrun-time error R6000\r\n- stack overflow\r\n"},
        FaultCase{"bad-address", "\r\nrun-time error R6012\r\n- illegal near pointer use\r\n"},
        FaultCase{"illegal", "\r\nrun-time error R6015\r\n- unexpected interrupt\r\n"}),
    [](const auto& info) {
      std::string name = info.param.mode;
      // GoogleTest accepts only letters, digits and underscores in these names, so "bad-address"
      // becomes "bad_address".
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(Run, No87TextComesFirstOnStandardOutput) {
  TempDir dir;
  RunResult with = RunProgram(BuildPath("fenzulik"), {},
                              In(dir, {"NO87=  8087 absent"}));
  // The blanks before the text are dropped, and the line ends before the usage begins.
  EXPECT_EQ(with.out.rfind("8087 absent\r\nUSAGE", 0), 0u) << with.out;
  RunResult blank =
      RunProgram(BuildPath("fenzulik"), {}, In(dir, {"NO87=  "}));
  // A value of blanks alone prints nothing, not even an empty line.
  EXPECT_EQ(blank.out.rfind("USAGE", 0), 0u) << blank.out;
}

// A stop signal that lands while standard output is full cuts the system's
// write short; what is written must still arrive whole.
TEST(Run, StandardOutputWriteArrivesWholeThoughAStopSignalCutsItShort) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  std::string text;
  // Three times the pipe's capacity cannot fit at once: with 65536 bytes the text is 196608 long.
  // The pattern repeats every 23 characters, so a lost or doubled block of a power-of-two size
  // shifts the letters after it.
  for (int i = 0; i < capacity * 3; ++i) text += static_cast<char>('a' + i % 23);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    // Without a handler, SIGTERM would by default kill the child instead of interrupting its
    // write.
    if (!LinuxSystem()->InstallHandlers(nullptr)) _exit(2);
    long n = LinuxSystem()->WriteStdout(text.data(), text.size());
    // _exit ends the child without running the parent's test code or flushing its copied buffers.
    _exit(n == static_cast<long>(text.size()) ? 0 : 1);
  }
  // While the parent holds a write end, read would never report the end of the data.
  close(fds[1]);
  // Once the pipe is full, the child is inside its write and waiting.
  int queued = 0;
  while (ioctl(fds[0], FIONREAD, &queued) == 0 && queued < capacity) usleep(1000);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  // The wait follows the draining, because the child cannot finish its write while the pipe is
  // full.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got.size(), text.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long texts.
  EXPECT_TRUE(got == text);
}

}  // namespace
}  // namespace fz::testing
