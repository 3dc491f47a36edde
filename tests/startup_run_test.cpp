// Real runs as child processes: how the report, the faults and the NO87 echo
// reach standard output, and which exit status each end gives.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

// Group 2 is the offset that OffsetOf returns; group 1 may be any four hex digits and is not
// compared.
const std::string kLocation = " in module FENZULIK at address ([0-9A-F]{4}):([0-9A-F]{4})\r\n";

RunOptions In(const TempDir& dir, std::vector<std::string> environment = {}) {
  RunOptions options;
  options.directory = dir.path();
  // An empty list leaves replaceEnvironment at its default, so a test cannot ask for an empty
  // environment through this helper.
  if (!environment.empty()) {
    options.replaceEnvironment = true;
    options.environment = std::move(environment);
  }
  return options;
}

// The offset group of a report, which must be the same in every run.
std::string OffsetOf(const std::string& out, const std::string& text) {
  std::smatch m;
  // The match must cover the whole output, so a stray byte before or after the report counts as no
  // report. The text goes into the pattern unescaped, so it must hold no regex metacharacters.
  if (!std::regex_match(out, m, std::regex("\r\n" + text + kLocation))) return "no report: " + out;
  return m[2];
}

TEST(Run, OrderlyEndWritesNothingAfterTheLastLine) {
  TempDir dir;
  RunResult r = RunProgram(BuildPath("fenzulik"), {}, In(dir));
  EXPECT_EQ(r.exitStatus, 0);
  std::string last = "** that you want to add %AO.  (wildcards are acceptable)\r\n";
  // With shorter output the subtraction below would wrap and substr would throw, so the test stops
  // here.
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
  // Needed besides the comparison below: two runs that failed alike would give equal "no report"
  // strings, but those are longer than four characters.
  EXPECT_EQ(offset.size(), 4u) << offset;
  EXPECT_EQ(OffsetOf(second.out, "File not found"), offset);
}

TEST(Run, DivisionTrapIsRunTimeError11AtItsOwnPlace) {
  TempDir dir;
  RunResult first = RunProgram(BuildPath("fz_probe"), {"divide"}, In(dir));
  RunResult second = RunProgram(BuildPath("fz_probe"), {"divide"}, In(dir));
  EXPECT_EQ(first.exitStatus, 11);
  std::string offset = OffsetOf(first.out, "Division by zero");
  EXPECT_EQ(offset.size(), 4u) << offset;
  EXPECT_EQ(OffsetOf(second.out, "Division by zero"), offset);
}

struct FaultCase {
  const char* mode;
  const char* report;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.mode; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreReportedInTheirOwnFormWithStatus255) {
  TempDir dir;
  RunResult r = RunProgram(BuildPath("fz_probe"), {GetParam().mode}, In(dir));
  // The child must end by its own exit, not be killed by the fault's signal.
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
      // Test names may hold only letters, digits and underscores, so "bad-address" becomes
      // "bad_address".
      std::string name = info.param.mode;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

TEST(Run, No87TextComesFirstOnStandardOutput) {
  TempDir dir;
  RunResult with = RunProgram(BuildPath("fenzulik"), {},
                              In(dir, {"NO87=  8087 absent"}));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // value's leading spaces are dropped and a line end is added.
  EXPECT_EQ(with.out.rfind("8087 absent\r\nUSAGE", 0), 0u) << with.out;
  RunResult blank =
      RunProgram(BuildPath("fenzulik"), {}, In(dir, {"NO87=  "}));
  // A value of spaces alone echoes nothing, not even the line end.
  EXPECT_EQ(blank.out.rfind("USAGE", 0), 0u) << blank.out;
}

}  // namespace
}  // namespace fz::testing
