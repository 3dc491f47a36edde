#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal.h"
#include "platform/tty_modes.h"
#include "platform/write_all.h"

namespace fz {

namespace {

// Plain statics, so that the fatal-signal path reaches them without
// allocating or taking locks.
int gWriteFd = -1;
int gModesFd = -1;
termios gFoundModes;
volatile sig_atomic_t gHaveModes = 0;
volatile sig_atomic_t gTouched = 0;

constexpr char kGiveBack[] = "\x1b" "7" "\x1b[r" "\x1b" "8" "\x1b[?25h";

long NowMilliseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool LocaleIsUtf8() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return strcasestr(value, "utf-8") != nullptr || strcasestr(value, "utf8") != nullptr;
  }
  return false;
}

// Reads "ESC [ row ; column R" out of whatever else arrives.
class PositionReport {
 public:
  bool Feed(unsigned char b) {
    if (b == 0x1b) {
      state_ = 1;
      return false;
    }
    switch (state_) {
      case 1:
        if (b == '[') {
          state_ = 2;
          row_ = column_ = 0;
        } else {
          state_ = 0;
        }
        return false;
      case 2:
        if (b >= '0' && b <= '9' && row_ < 10000) {
          row_ = row_ * 10 + (b - '0');
        } else if (b == ';') {
          state_ = 3;
        } else {
          state_ = 0;
        }
        return false;
      case 3:
        if (b >= '0' && b <= '9' && column_ < 10000) {
          column_ = column_ * 10 + (b - '0');
          return false;
        }
        state_ = 0;
        return b == 'R' && row_ > 0 && column_ > 0;
      default:
        return false;
    }
  }
  TerminalPosition Position() const { return {row_, column_}; }

 private:
  int state_ = 0;
  int row_ = 0;
  int column_ = 0;
};

// Cursor visible, scrolling region reset, modes as found; async-signal-safe,
// so that the fatal-signal path may take it too.
void GiveBack() {
  int fd = gWriteFd;
  if (fd < 0) return;
  if (gTouched) WriteAll(fd, kGiveBack, sizeof kGiveBack - 1);
  gTouched = 0;
  if (gHaveModes && InForeground(gModesFd)) SetTtyModes(gModesFd, gFoundModes);
}

class LinuxTerminalImpl final : public Terminal {
 public:
  bool Present() override {
    Open();
    return draw_;
  }

  TerminalSize Size() override {
    Open();
    if (writeFd_ < 0) return {};
    winsize ws{};
    for (;;) {
      if (ioctl(writeFd_, TIOCGWINSZ, &ws) == 0) break;
      if (errno != EINTR) return {};
    }
    if (ws.ws_col == 0 || ws.ws_row == 0) return {};
    return {ws.ws_col, ws.ws_row};
  }

  bool Plain() override {
    Open();
    return plain_;
  }

  bool Utf8() override { return LocaleIsUtf8(); }

  void Write(std::string_view bytes) override {
    Open();
    if (!(draw_ || plain_) || bytes.empty()) return;
    if (draw_) {
      gTouched = 1;
      WriteAll(writeFd_, bytes.data(), bytes.size());
      return;
    }
    // Plain lines need nothing given back. Where the terminal turns a line
    // feed into a line end itself, a carriage return before it would reach
    // an editor's buffer as a stray byte.
    std::string lines;
    lines.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (!(addsReturn_ && bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
        lines += bytes[i];
    WriteAll(writeFd_, lines.data(), lines.size());
  }

  void SetCursorVisible(bool visible) override {
    if (Present()) Write(visible ? "\x1b[?25h" : "\x1b[?25l");
  }

  std::optional<TerminalPosition> QueryCursor(int timeoutMilliseconds) override {
    if (!Present() || readFd_ < 0 || unanswered_ || !InForeground(readFd_)) return std::nullopt;
    HeldTtyModes modes(readFd_);
    if (!modes.SetByteByByte(0, HeldTtyModes::SignalKeys::Keep)) return std::nullopt;
    // Keys typed ahead belong to whatever reads the terminal next; the answer
    // would queue behind them, so the console keeps its own idea this time.
    int waiting = 0;
    if (ioctl(readFd_, FIONREAD, &waiting) != 0 || waiting > 0) return std::nullopt;

    // Asking draws nothing, so it does not count as having used the terminal.
    WriteAll(writeFd_, "\x1b[6n", 4);
    std::optional<TerminalPosition> answer;
    PositionReport report;
    // Keys that arrive while we wait are read with it, one byte a read so that
    // those behind the answer stay queued.
    std::string typed;
    long deadline = NowMilliseconds() + timeoutMilliseconds;
    while (!answer) {
      long left = deadline - NowMilliseconds();
      if (left <= 0) break;
      pollfd p{readFd_, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      unsigned char b;
      ssize_t n = ::read(readFd_, &b, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      typed.push_back(static_cast<char>(b));
      if (report.Feed(b)) {
        answer = report.Position();
        typed.erase(typed.rfind('\x1b'));
      }
    }
    modes.PutBack();
    // Given back to the terminal's input as well as the system lets us.
    for (char c : typed)
      if (ioctl(readFd_, TIOCSTI, &c) != 0) break;
    // A terminal that does not answer once will not later; asking again would
    // only cost the wait each time.
    if (!answer) unanswered_ = true;
    return answer;
  }

  void Restore() override {
    Open();
    GiveBack();
  }

  void EmergencyRestore() override { GiveBack(); }

 private:
  // Finds the terminal once, at first use.
  void Open() {
    if (opened_) return;
    opened_ = true;
    int fd = -1;
    if (isatty(1) == 1) {
      fd = 1;
    } else {
      do fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      while (fd < 0 && errno == EINTR);
      if (fd >= 0 && isatty(fd) != 1) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd < 0) return;
    writeFd_ = fd;
    readFd_ = ReadableTwin(fd);
    int modesFd = readFd_ >= 0 ? readFd_ : fd;
    if (tcgetattr(modesFd, &gFoundModes) == 0) {
      gModesFd = modesFd;
      gHaveModes = 1;
      addsReturn_ = (gFoundModes.c_oflag & OPOST) && (gFoundModes.c_oflag & ONLCR);
    }
    const char* term = std::getenv("TERM");
    draw_ = term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
    plain_ = !draw_;
    gWriteFd = fd;
  }

  // The cursor report arrives on the terminal's input side: the display's own
  // descriptor when it is open for reading, else the same device opened anew.
  static int ReadableTwin(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return fd;
    const char* name = ttyname(fd);
    if (name == nullptr) return -1;
    int twin;
    do twin = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    while (twin < 0 && errno == EINTR);
    return twin;
  }

  bool opened_ = false;
  bool draw_ = false;
  bool plain_ = false;
  bool addsReturn_ = false;  // the terminal's output processing makes LF a line end
  bool unanswered_ = false;
  int writeFd_ = -1;
  int readFd_ = -1;
};

}  // namespace

Terminal* LinuxTerminal() {
  static LinuxTerminalImpl terminal;
  return &terminal;
}

}  // namespace fz
