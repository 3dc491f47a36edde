/*
 * Checks how the program's arguments become one text: they are joined with a blank between them,
 * leading blanks are dropped, and a byte 13 ends the result. CommandTail also turns a to z into
 * capitals, while CommandTailAsTyped keeps the letters. Each case gives a FakePlatform its
 * arguments before the call, and a result over kMaxTextLength raises IllegalFunctionCall.
 */
#include "runtime/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/error.h"
#include "tests/support/fake_system.h"
#include "tests/support/raised.h"

namespace fz::testing {
namespace {

using namespace std::string_literals;

// Joining comes before the dropping of leading blanks: two empty arguments become one blank, which
// is then dropped. Blanks inside stay, so "a  " and " b" give two, one and one, four in all.
TEST(CommandTail, CleansTheJoinedArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"   "}, ""},
      {{"", ""}, ""},                             // one blank between two empty arguments
      {{"  list.txt"}, "LIST.TXT"},
      {{"list.txt  "}, "LIST.TXT  "},             // trailing blanks stay
      {{"\tlist.txt"}, "\tLIST.TXT"},             // only blanks are dropped
      {{"my", "list.txt"}, "MY LIST.TXT"},
      {{"a  ", " b"}, "A    B"},
      {{"1-_z!@[`{~"}, "1-_Z!@[`{~"},
      {{"\xc3\xa9t\xe9", "\x80\xff"}, "\xc3\xa9T\xe9 \x80\xff"},  // above 127 unchanged
      {{"ab\rcd"}, "AB"},                         // a byte 13 ends the tail
  };
  for (const auto& k : cases) {
    FakePlatform rig;
    rig.system.arguments = k.args;
    EXPECT_EQ(CommandTail().view(), k.tail) << ::testing::PrintToString(k.args);
  }
}

TEST(CommandTail, AsTypedIsTheSameTailWithItsLetterCaseKept) {
  struct Case {
    std::vector<std::string> args;
    std::string typed;
  } cases[] = {
      {{}, ""},
      {{"  job.lst"}, "job.lst"},
      {{"My", "List.Txt  "}, "My List.Txt  "},
      {{"Ab\rcd"}, "Ab"},
  };
  for (const auto& k : cases) {
    FakePlatform rig;
    rig.system.arguments = k.args;
    EXPECT_EQ(CommandTailAsTyped().view(), k.typed) << ::testing::PrintToString(k.args);
    // Upper-casing it gives the command tail.
    std::string upper = k.typed;
    // Capitals are worked out here without the runtime, for a to z alone, so the two functions are
    // checked against each other.
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(CommandTail().view(), upper);
  }
  FakePlatform rig;
  rig.system.arguments = {std::string(kMaxTextLength + 1, 'a')};
  EXPECT_EQ(RaisedError([] { CommandTailAsTyped(); }), RunError::IllegalFunctionCall);
}

TEST(CommandTail, EveryCallGivesASeparateEqualValue) {
  FakePlatform rig;
  rig.system.arguments = {"list.txt"};
  Text first = CommandTail();
  Text second = CommandTail();
  EXPECT_EQ(first, second);
  // Separate storage, so giving first a new value cannot change second.
  EXPECT_NE(first.data(), second.data());
  first = Text("changed");
  EXPECT_EQ(second.view(), "LIST.TXT");
}

TEST(CommandTail, ATailOverTheLongestTextRaisesIllegalFunctionCall) {
  FakePlatform rig;
  // Exactly the longest length is still accepted, and the joining blank counts towards it.
  rig.system.arguments = {std::string(kMaxTextLength, 'a')};
  EXPECT_EQ(CommandTail().size(), kMaxTextLength);
  rig.system.arguments = {std::string(kMaxTextLength, 'a'), ""};  // one more: the blank
  EXPECT_EQ(RaisedError([] { CommandTail(); }), RunError::IllegalFunctionCall);
  EXPECT_NE(rig.system.Stdout().find("Illegal function call"), std::string::npos);
}

}  // namespace
}  // namespace fz::testing
