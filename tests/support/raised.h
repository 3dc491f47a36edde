// Test support: how a service call ended the run, if it did.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "runtime/error.h"

namespace fz {

inline void PrintTo(RunError error, std::ostream* os) {
  *os << NumberOf(error) << " \"" << RunErrorText(error) << '"';
}

namespace testing {

// The end a call threw; none when it returned.
template <class Call>
std::optional<RunEnd> EndOf(Call&& call) {
  try {
    call();
  } catch (const RunEnd& end) {
    return end;
  }
  return std::nullopt;
}

// The run-time error a call ended the run with; None when it returned (an
// end of another kind fails the test).
template <class Call>
RunError RaisedError(Call&& call) {
  std::optional<RunEnd> end = EndOf(call);
  if (!end) return RunError::None;
  EXPECT_EQ(static_cast<int>(end->kind), static_cast<int>(RunEnd::Kind::Error));
  return end->error;
}

}  // namespace testing
}  // namespace fz
