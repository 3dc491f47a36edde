// Test support for channel tests: a temporary directory as the current
// directory, a recording file layer over the real one, and a way to expect a
// RunError (or none) from a service call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/channels.h"
#include "runtime/error.h"
#include "tests/support/fake_files.h"
#include "tests/support/mode_word.h"
#include "tests/support/platform_scope.h"
#include "tests/support/raised.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fz::testing {

// Record length not given.
constexpr std::int16_t kDefault = -1;

inline void Open(const std::string& name, std::int16_t number, OpenMode mode) {
  OpenChannel(Text(name), number, kDefault, ModeWord(mode));
}

class ChannelBench {
 public:
  ChannelBench() {
    files.currentDirectory = dir.path().string();
    scope_.emplace(files.With());
  }
  // Channels are closed while their layer is still in force.
  ~ChannelBench() { ResetChannels(); }
  ChannelBench(const ChannelBench&) = delete;
  ChannelBench& operator=(const ChannelBench&) = delete;

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  void Put(const std::string& name, const std::string& bytes) const {
    WriteFileBytes(dir / name, bytes);
  }
  std::string Get(const std::string& name) const { return ReadFileBytes(dir / name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

  TempDir dir;
  FakeFiles files;

 private:
  std::optional<PlatformScope> scope_;
};

// Runs `action` and checks that it ends the run with RunError `expected`, or
// returns normally when `expected` is 0. The report is kept off the output.
template <class Action>
void ExpectRunError(int expected, Action&& action) {
  ::testing::internal::CaptureStdout();
  RunError raised = RaisedError(action);
  std::string report = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(NumberOf(raised), expected);
  if (expected != 0) {
    EXPECT_NE(report.find(RunErrorText(static_cast<std::uint8_t>(expected))), std::string::npos)
        << report;
  }
}

}  // namespace fz::testing
