// The whole tool on a real terminal when something happens to the terminal
// during a run: the window is resized, the job is suspended and resumed, or
// a variable's text holds control bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/code_page.h"
#include "tests/support/fixtures.h"
#include "tests/support/proc_files.h"
#include "tests/support/tmux.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

// The list file as a FIFO that the test feeds: the run waits in its read,
// with the screen cleared and the terminal taken, for as long as the test likes.
class ListPipe {
 public:
  explicit ListPipe(const fs::path& path) {
    if (mkfifo(path.c_str(), 0644) == 0) fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~ListPipe() { Close(); }
  ListPipe(const ListPipe&) = delete;
  ListPipe& operator=(const ListPipe&) = delete;

  bool ok() const { return fd_ >= 0; }
  void Send(const std::string& lines) { ASSERT_EQ(write(fd_, lines.data(), lines.size()), ssize_t(lines.size())); }
  // The list ends.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string Name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%03d.dat", i);
  return name;
}

bool Exists(const fs::path& p) { return fs::exists(p); }

// The window grows while the run waits for its list; then some hundred names
// scroll by. They must scroll in the window above the status row, and once
// the run is over the shell's lines must scroll the whole terminal.
TEST(ToolResize, TheListGoesOnScrollingAboveTheStatusRow) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int columns, rows, newColumns, newRows;
  } cases[] = {{80, 25, 132, 43}, {80, 24, 80, 25}};
  constexpr int kFiles = 300;
  constexpr int kAfter = 60;
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.columns << "x" << k.rows << " to " << k.newColumns << "x"
                                      << k.newRows);
    TempDir dir;
    for (int i = 0; i < kFiles; ++i) WriteFileBytes(dir / Name(i), "x");
    ListPipe list(dir / "list.txt");
    ASSERT_TRUE(list.ok());
    std::string script = ShellQuote(BuildPath("fenzulik")) + " list.txt; s=$?; : > ended; " +
                         "until [ -e more ]; do sleep 0.02; done; seq -f 'after %g' 1 " +
                         std::to_string(kAfter) + "; exit $s";
    TmuxSession tmux(k.columns, k.rows, {"sh", "-c", script}, dir.path());
    ASSERT_TRUE(tmux.started());
    // Cleared and hidden: the run has the terminal and waits for the list.
    ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Format("#{cursor_flag}") == "0"; }));
    tmux.Resize(k.newColumns, k.newRows);
    const std::string size = std::to_string(k.newColumns) + "x" + std::to_string(k.newRows);
    ASSERT_TRUE(tmux.WaitUntil([&] { return tmux.Format("#{window_width}x#{window_height}") == size; }));
    list.Send("*.dat\r\n");
    list.Close();
    ASSERT_TRUE(tmux.WaitUntil([&] { return Exists(dir / "ended"); }));

    std::vector<std::string> screen = tmux.Screen();
    ASSERT_EQ(screen.size(), std::size_t(k.newRows));
    // The last line's own line end scrolled the window once more: the names
    // end on row 23, the window's bottom row and the status row are empty.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(screen[19 + i], Name(kFiles - 4 + i)) << "row " << 20 + i;
    for (int row = 24; row <= k.newRows; ++row) EXPECT_EQ(screen[row - 1], "") << "row " << row;
    EXPECT_EQ(tmux.Format("#{scroll_region_upper} #{scroll_region_lower}"),
              "0 " + std::to_string(k.newRows - 1));

    WriteFileBytes(dir / "more", "");
    ASSERT_EQ(tmux.WaitForExit(), 0);
    ASSERT_TRUE(tmux.WaitForText("after " + std::to_string(kAfter)));
    screen = tmux.Screen();
    // Every row but the cursor's last one holds the shell's lines, in order.
    for (int row = 1; row < k.newRows; ++row)
      EXPECT_EQ(screen[row - 1], "after " + std::to_string(kAfter - k.newRows + 1 + row)) << "row " << row;
  }
}

// A stop (Ctrl-Z, or SIGTSTP sent to the tool alone) while the run waits,
// with the terminal taken, for another run's lock on the directory: the
// shell gets a terminal with a visible cursor and no scrolling region; after
// `fg` the run's screen is drawn again over whatever the shell wrote meanwhile.
TEST(ToolSuspend, GivesTheTerminalBackAndRedrawsTheScreenOnResume) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  for (bool fromKeyboard : {true, false}) {
    SCOPED_TRACE(fromKeyboard ? "Ctrl-Z" : "kill -TSTP");
    TempDir dir;
    WriteFileBytes(dir / "list.txt", "a.dat\r\n");
    WriteFileBytes(dir / "a.dat", "A");
    int lock = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::string script = "set -m; " + ShellQuote(BuildPath("fenzulik")) +
                         " list.txt; echo \"SHELL: stopped $?\"; read x; fg";
    TmuxSession tmux(80, 25, {"bash", "-c", script}, dir.path());
    ASSERT_TRUE(tmux.started());
    const std::string waiting = "  waiting for another run in this directory";
    ASSERT_TRUE(tmux.WaitForText(waiting));
    ASSERT_EQ(tmux.Format("#{cursor_flag} #{scroll_region_lower}"), "0 23");

    if (fromKeyboard) {
      tmux.SendKeys("C-z", false);
    } else {
      pid_t tool = ToolIn(dir.path());
      ASSERT_GT(tool, 0);
      ASSERT_EQ(kill(tool, SIGTSTP), 0);
    }
    ASSERT_TRUE(tmux.WaitForText("SHELL: stopped 148"));
    EXPECT_EQ(tmux.Format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux.Format("#{scroll_region_upper} #{scroll_region_lower}"), "0 24");

    tmux.SendKeys("Enter", false);  // the script's `fg`
    ASSERT_TRUE(tmux.WaitForText(" list.txt"));  // `fg` names the job
    close(lock);
    ASSERT_EQ(tmux.WaitForExit(), 0);
    EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("A"));
    std::vector<std::string> screen = tmux.Screen();
    ASSERT_EQ(screen.size(), 25u);
    const std::vector<std::string> shown = {waiting, "", "a.dat", "File not found"};
    for (std::size_t row = 0; row < screen.size(); ++row)
      EXPECT_EQ(screen[row], row < shown.size() ? shown[row] : "") << "row " << row + 1;
    EXPECT_EQ(tmux.Format("#{cursor_flag} #{scroll_region_lower}"), "1 24");
  }
}

// Ctrl-Z while a COMSPEC child has the terminal: the child and the run stop
// together and the child's terminal is left as the child has it; after `fg`
// the run draws its own screen again once the child is done.
TEST(ToolSuspend, DuringAChildTheScreenIsRedrawnWhenTheChildIsDone) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  TempDir tools;
  WriteFileBytes(dir / "list.txt", "a.dat\r\n");
  WriteFileBytes(dir / "a.dat", "A");
  fs::path child = tools / "child";
  WriteFileBytes(child, "#!/bin/sh\ncase \"$2\" in DEL*) echo CHILD: waiting; until [ -e \"$FZ_GO\" ]; "
                        "do sleep 0.02; done;; esac\nexec " + ShellQuote(BuildPath("fzcmd")) + " \"$@\"\n");
  fs::permissions(child, fs::perms::owner_all);
  std::string script = "set -m; " + ShellQuote(BuildPath("fenzulik")) +
                       " list.txt; echo \"SHELL: stopped $?\"; read x; fg";
  TmuxSession tmux(80, 25, {"bash", "-c", script}, dir.path(),
                   {"COMSPEC=" + child.string(), "FZ_GO=" + (tools / "go").string()});
  ASSERT_TRUE(tmux.started());
  ASSERT_TRUE(tmux.WaitForText("CHILD: waiting"));
  tmux.SendKeys("C-z", false);
  ASSERT_TRUE(tmux.WaitForText("SHELL: stopped 148"));
  EXPECT_EQ(tmux.Format("#{cursor_flag} #{scroll_region_lower}"), "1 24");
  tmux.SendKeys("Enter", false);
  ASSERT_TRUE(tmux.WaitForText(" list.txt"));  // `fg` names the job
  WriteFileBytes(tools / "go", "");
  ASSERT_EQ(tmux.WaitForExit(), 0);
  EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("A"));
  // The model's screen: the work list's empty line and the one name; what
  // the child and the shell wrote meanwhile is gone.
  std::vector<std::string> screen = tmux.Screen();
  ASSERT_EQ(screen.size(), 25u);
  for (std::size_t row = 0; row < screen.size(); ++row)
    EXPECT_EQ(screen[row], row == 1 ? "a.dat" : "") << "row " << row + 1;
}

// Drops the console's own control sequences (CSI ... final, and ESC with one
// byte), leaving what else the terminal was sent.
std::string WithoutSequences(const std::string& stream) {
  std::string rest;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != '\x1b' || i + 1 >= stream.size()) {
      rest += stream[i];
      continue;
    }
    if (stream[i + 1] != '[') {
      ++i;
      continue;
    }
    std::size_t j = i + 2;
    while (j < stream.size() && !(stream[j] >= 0x40 && stream[j] <= 0x7e)) ++j;
    i = j;
  }
  return rest;
}

// Bytes 01 to 1F and 7F in NO87: echoed at start-up and after each command,
// they show as their pictures, and not one of them reaches the terminal as a
// control byte.
TEST(ToolNo87, ControlBytesShowAsGlyphsAndNeverReachTheTerminalRaw) {
  if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  WriteFileBytes(dir / "list.txt", "a.dat\r\n");
  WriteFileBytes(dir / "a.dat", "A");
  std::string octal, glyphs = "<";
  for (int b = 1; b <= 0x20; ++b) {
    int byte = b == 0x20 ? 0x7f : b;
    char code[8];
    std::snprintf(code, sizeof code, "\\%03o", byte);
    octal += code;
    glyphs += Glyph(static_cast<std::uint8_t>(byte), true);
  }
  glyphs += ">";
  std::string script = "until [ -e go ]; do sleep 0.02; done; NO87=\"$(printf '<" + octal +
                       ">')\" exec " + ShellQuote(BuildPath("fenzulik")) + " list.txt";
  TmuxSession tmux(80, 25, {"sh", "-c", script}, dir.path());
  ASSERT_TRUE(tmux.started());
  std::string record = (dir / "stream").string();
  tmux.PipeOutputTo(record);
  WriteFileBytes(dir / "go", "");
  ASSERT_EQ(tmux.WaitForExit(), 0);
  ASSERT_TRUE(tmux.WaitForText("File not found"));

  std::vector<std::string> screen = tmux.Screen();
  ASSERT_GE(screen.size(), 6u);
  // The listing's echo, the work list's empty line and its name, the first
  // delete's message and its echo.
  EXPECT_EQ(screen[0], glyphs);
  EXPECT_EQ(screen[1], "");
  EXPECT_EQ(screen[2], "a.dat");
  EXPECT_EQ(screen[3], "File not found");
  EXPECT_EQ(screen[4], glyphs);
  EXPECT_EQ(ReadFileBytes(dir / "a.dat"), Tagged("A"));

  // The pipe's reader may still be writing the last bytes out.
  std::string stream;
  tmux.WaitUntil([&] {
    stream = ReadFileBytes(record);
    return stream.find("\x1b[?25h") != std::string::npos;
  });
  // The start-up echo comes before anything else, the cursor query included
  // (its line end as the terminal's output processing passes it on).
  EXPECT_EQ(stream.rfind(glyphs + "\r", 0), 0u) << ::testing::PrintToString(stream.substr(0, 160));
  std::string rest = WithoutSequences(stream);
  for (unsigned char b : rest)
    EXPECT_TRUE((b >= 0x20 && b != 0x7f) || b == '\r' || b == '\n') << "a raw byte " << int(b);
}

}  // namespace
}  // namespace fz::testing
