/*
 * Checks how Text values order and compare, and how building one fails at the length limit or when
 * the shared room is full. Both limit tests reset the services first and capture standard output,
 * where the raised error's report goes.
 */
#include "runtime/text.h"

#include <gtest/gtest.h>

#include "runtime/error.h"
#include "tests/support/raised.h"
#include "tests/support/service_resets.h"
#include "tests/support/text_room.h"

namespace fz {
namespace {

TEST(Text, ComparesBytesAsUnsigned) {
  // Where char is signed, 0x80 is negative and would sort before 'a' (0x61).
  EXPECT_LT(Text("a"), Text("\x80"));
  EXPECT_LT(Text("ab"), Text("abc"));
  EXPECT_EQ(Text("abc"), Text("abc"));
  EXPECT_NE(Text(std::string_view("a\0", 2)), Text("a"));
}

TEST(Text, JoinPastLimitRaisesIllegalFunctionCall) {
  ResetServices();
  Text a(std::string(kMaxTextLength - 1, 'x'));
  Text b("y");
  // Exactly kMaxTextLength bytes still fit; one more raises.
  EXPECT_EQ((a + b).size(), kMaxTextLength);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fz::testing::RaisedError([&] { return a + b + b; }), RunError::IllegalFunctionCall);
  ::testing::internal::GetCapturedStdout();
}

TEST(Text, FullRoomRaisesOutOfStringSpace) {
  ResetServices();
  SetTextRoomCapacity(TextRoomInUse() + 10);
  Text a("0123456789");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(fz::testing::RaisedError([] { return Text("z"); }), RunError::OutOfStringSpace);
  std::string report = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("Out of string space"), std::string::npos);
  ResetTextRoom();
}

}  // namespace
}  // namespace fz
