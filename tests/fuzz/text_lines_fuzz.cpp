// The text-line reader and the end-of-file test over arbitrary file bytes.
//
// Input: a flags byte, two bytes of buffer size (so that line ends, line
// feeds and Ctrl-Z fall on every block boundary), then the file's bytes
// (repeated past the longest text when the flags ask for it).
// Whatever the buffer size, the lines and end-of-file answers must be those
// of one plain pass over the bytes, and a line past the longest text raises 5.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/channels.h"
#include "runtime/error.h"
#include "runtime/text_lines.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_dir.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_system.h"

namespace {

using fz::LineEnds;

struct Line {
  std::size_t start = 0;  // offset of its first byte
  std::string text;
  bool tooLong = false;
};

// One pass over the bytes by the reading rules, with no buffer at all.
std::vector<Line> Expected(const std::string& bytes, LineEnds ends) {
  std::string data = bytes.substr(0, bytes.find('\x1A'));
  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < data.size()) {
    Line line;
    line.start = i;
    bool afterLineFeed = false;
    while (i < data.size()) {
      char b = data[i++];
      if (afterLineFeed) {
        afterLineFeed = b == '\n';
      } else if (b == '\r') {
        if (i < data.size() && data[i] == '\n') ++i;
        break;
      } else if (b == '\n') {
        if (ends == LineEnds::AlsoLineFeed) break;
        afterLineFeed = true;
      }
      if (b != '\0') line.text += b;
    }
    line.tooLong = line.text.size() > fz::kMaxTextLength;
    lines.push_back(std::move(line));
    if (lines.back().tooLong) break;
  }
  return lines;
}

// Runs one service call; the RunError it raised, or 0.
template <class Call>
int ErrorOf(Call&& call) {
  try {
    call();
  } catch (const fz::RunEnd& end) {
    FZ_FUZZ_CHECK(end.kind == fz::RunEnd::Kind::Error);
    return fz::NumberOf(end.error);
  }
  return 0;
}

fz::fuzzing::ScratchDir& Dir() {
  static fz::fuzzing::ScratchDir dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  const LineEnds ends = flags & 1 ? LineEnds::AlsoLineFeed : LineEnds::CarriageReturn;
  // Without the end-of-file test before each line, reading on until 62.
  const bool testFirst = (flags & 2) == 0;
  int bufferSize = (data[1] | data[2] << 8) % 1024;  // 0: the default of 512
  std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (flags & 4 && !bytes.empty())
    while (bytes.size() <= fz::kMaxTextLength) bytes += bytes;

  fz::testing::FakeSystem system;
  fz::testing::QuietTerminal terminal;
  fz::testing::FakeFiles files;
  files.currentDirectory = Dir().path().string();
  fz::Platform platform = fz::Os();
  platform.system = &system;
  platform.terminal = &terminal;
  fz::testing::PlatformScope scope(files.With(platform));
  Dir().Put("in.txt", bytes);

  FZ_FUZZ_CHECK(ErrorOf([&] { fz::OpenChannel("in.txt", 9, bufferSize ? bufferSize : -1, fz::Input); }) == 0);
  const std::vector<Line> expected = Expected(bytes, ends);
  std::size_t taken = 0;
  for (;;) {
    if (testFirst) {
      std::int16_t eof = 1;
      FZ_FUZZ_CHECK(ErrorOf([&] { eof = fz::AtEndOfFile(9); }) == 0);
      FZ_FUZZ_CHECK(eof == (taken == expected.size() ? -1 : 0));
      if (eof) break;
    }
    if (taken < expected.size()) FZ_FUZZ_CHECK(fz::InputOffset(9) == expected[taken].start);
    fz::Text line("kept");
    int error = ErrorOf([&] { line = fz::ReadLine(9, ends); });
    if (taken == expected.size()) {
      FZ_FUZZ_CHECK(error == 62);
      FZ_FUZZ_CHECK(line.view() == "kept");
      break;
    }
    const Line& want = expected[taken++];
    if (want.tooLong) {
      FZ_FUZZ_CHECK(error == 5);
      break;
    }
    FZ_FUZZ_CHECK(error == 0);
    FZ_FUZZ_CHECK(line.view() == want.text);
  }
  // The end, once met, stays.
  if (taken == expected.size() && !(taken && expected.back().tooLong)) {
    FZ_FUZZ_CHECK(fz::AtEndOfFile(9) == -1);
    std::uint64_t end = fz::InputOffset(9);
    std::size_t z = bytes.find('\x1A');
    FZ_FUZZ_CHECK(end == (z == std::string::npos ? bytes.size() : z));
  }
  FZ_FUZZ_CHECK(fz::FindChannel(9) != nullptr);
  fz::ResetChannels();
  return 0;
}
