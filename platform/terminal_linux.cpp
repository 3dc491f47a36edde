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
#include <iterator>
#include <string>

#include "basics/write_all.h"
#include "platform/terminal.h"
#include "platform/terminal_signals.h"
#include "platform/tty_modes.h"

namespace fz {

namespace {

// Plain statics, so that the fatal-signal path reaches them without
// allocating or taking locks.
int gWriteFd = -1;
int gModesFd = -1;
termios gFoundModes;
volatile sig_atomic_t gHaveModes = 0;
volatile sig_atomic_t gTouched = 0;
// Set by the stop, resize and continue handlers; see the stop below.
volatile sig_atomic_t gLent = 0;
volatile sig_atomic_t gWriting = 0;
volatile sig_atomic_t gStopHeld = 0;
volatile sig_atomic_t gDisturbed = 0;

// Cursor saved, whole-screen scrolling, cursor restored and shown.
constexpr char kGiveBack[] = "\0337\033[r\0338\033[?25h";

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

// Sorts what arrives while the cursor report is awaited: escape sequences
// (control sequences, and the strings of OSC, DCS, APC, PM and SOS) are the
// terminal's answers, the report "ESC [ row ; column R" among them; any
// other byte is a key. A key that sends a sequence itself cannot be told
// from an answer (Shift-F3 is ESC [ 1 ; 2 R in some terminals), so in the
// few milliseconds of the wait it goes with them.
class AnswerReader {
 public:
  enum class Kind { Key, Answer, Report };

  Kind Feed(unsigned char b) {
    switch (state_) {
      case State::Ground:
        if (b != 0x1b) return Kind::Key;
        state_ = State::Escape;
        return Kind::Answer;
      case State::Escape:
        if (b == '[') {
          state_ = State::Csi;
          row_ = column_ = 0;
          field_ = 0;
          plain_ = true;
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          state_ = State::String;
        } else if (b == 'O') {
          state_ = State::LastByte;
        } else if (b != 0x1b) {
          state_ = State::Ground;
        }
        return Kind::Answer;
      case State::Csi:
        if (b == 0x1b) {
          state_ = State::Escape;
        } else if (b >= 0x40 && b <= 0x7e) {
          state_ = State::Ground;
          if (b == 'R' && plain_ && field_ == 1 && row_ > 0 && column_ > 0) return Kind::Report;
        } else if (b >= '0' && b <= '9') {
          int& n = field_ == 0 ? row_ : column_;
          if (n < 10000) n = n * 10 + (b - '0');
        } else if (b == ';') {
          if (++field_ > 1) plain_ = false;
        } else {
          plain_ = false;  // a private marker or an intermediate byte
        }
        return Kind::Answer;
      case State::String:
        if (b == 0x07) state_ = State::Ground;
        if (b == 0x1b) state_ = State::StringEscape;
        return Kind::Answer;
      case State::StringEscape:
        state_ = b == '\\' ? State::Ground : State::String;
        return Kind::Answer;
      case State::LastByte:
        state_ = State::Ground;
        return Kind::Answer;
    }
    return Kind::Key;
  }
  TerminalPosition Position() const { return {row_, column_}; }

 private:
  enum class State { Ground, Escape, Csi, String, StringEscape, LastByte };
  State state_ = State::Ground;
  int row_ = 0;
  int column_ = 0;
  int field_ = 0;
  bool plain_ = true;  // digits and one ';' only, as the report has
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

// A stop from the keyboard: the terminal goes back as at the end (unless it
// is lent), the process stops as by default, and once it goes on the modes
// in force before are set again; the console draws everything anew at its
// next step. Async-signal-safe.
void StopHere() {
  int savedErrno = errno;
  termios current{};
  bool ours = !gLent;
  bool haveCurrent = ours && gHaveModes && tcgetattr(gModesFd, &current) == 0;
  if (ours) GiveBack();

  struct sigaction byDefault = {}, handler = {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGTSTP, &byDefault, &handler);
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_BLOCK, &stop, &before);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until SIGCONT
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &handler, nullptr);

  if (haveCurrent && InForeground(gModesFd)) SetTtyModes(gModesFd, current);
  gDisturbed = 1;
  errno = savedErrno;
}

// A stop that lands inside a write waits for its end: cut in two, a
// control sequence would reach the shell's screen as text.
void OnKeyboardStop(int) {
  if (gWriting) {
    gStopHeld = 1;
    return;
  }
  StopHere();
}

void OnDisturbed(int) { gDisturbed = 1; }

// Writes to the terminal such that a stop waits for their end.
template <class Body>
void Unstoppable(Body body) {
  gWriting = 1;
  body();
  gWriting = 0;
  if (gStopHeld) {
    gStopHeld = 0;
    StopHere();
  }
}

constexpr int kTerminalSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction gSavedTerminal[3];
bool gTerminalHandlersIn = false;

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
      Unstoppable([&] { WriteAll(writeFd_, bytes.data(), bytes.size()); });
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
    Unstoppable([&] { WriteAll(writeFd_, "\x1b[6n", 4); });
    std::optional<TerminalPosition> answer;
    AnswerReader reader;
    // Keys that arrive while we wait are read with it, one byte a read so that
    // those behind the answer stay queued; other answers are dropped.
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
      switch (reader.Feed(b)) {
        case AnswerReader::Kind::Key:
          typed.push_back(static_cast<char>(b));
          break;
        case AnswerReader::Kind::Answer:
          break;
        case AnswerReader::Kind::Report:
          answer = reader.Position();
          break;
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
    Unstoppable(GiveBack);
  }

  void EmergencyRestore() override { GiveBack(); }

  bool Disturbed() override {
    if (!gDisturbed) return false;
    if (gHaveModes && !InForeground(gModesFd)) return false;
    gDisturbed = 0;
    return true;
  }

  void Lend(bool lent) override { gLent = lent; }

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

void InstallTerminalHandlers() {
  if (gTerminalHandlersIn) return;
  for (std::size_t i = 0; i < std::size(kTerminalSignals); ++i) {
    int signal = kTerminalSignals[i];
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = signal == SIGTSTP ? OnKeyboardStop : OnDisturbed;
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, &gSavedTerminal[i]);
    // A job started without job control keeps ignoring the keyboard's stop.
    if (signal == SIGTSTP && gSavedTerminal[i].sa_handler == SIG_IGN)
      sigaction(signal, &gSavedTerminal[i], nullptr);
  }
  gTerminalHandlersIn = true;
}

void RestoreTerminalHandlers() {
  if (!gTerminalHandlersIn) return;
  for (std::size_t i = 0; i < std::size(kTerminalSignals); ++i)
    sigaction(kTerminalSignals[i], &gSavedTerminal[i], nullptr);
  gTerminalHandlersIn = false;
}

bool TerminalDisturbedPending() { return gDisturbed != 0; }

Terminal* LinuxTerminal() {
  static LinuxTerminalImpl terminal;
  return &terminal;
}

}  // namespace fz
