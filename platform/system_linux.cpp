// The process-level services on Linux, in this order: what the signal
// handlers touch; the handlers, with the write loop for standard output and
// error among them; the stack's bounds; the System itself (version,
// arguments and environment, standard handles, the key prompt, handlers and
// traps, code addresses, the end); and waiting that a stop signal ends, which
// the files and processes layers share.
#include "platform/system.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "basics/standard_streams.h"
#include "basics/write_all.h"
#include "platform/lease_breaks.h"
#include "platform/stop_wait.h"
#include "platform/terminal_signals.h"
#include "platform/tty_modes.h"

extern "C" char __executable_start;  // load address of this program's image
extern "C" char etext;               // end of its code
extern char** environ;

namespace fz {

namespace {

// Everything the handlers touch lives here, set before they go in.
volatile std::sig_atomic_t gStopSignal = 0;
FaultHandler gOnFault = nullptr;
sigjmp_buf* volatile gTrapJump = nullptr;
volatile std::sig_atomic_t gTrapKind = Trap::None;
const void* volatile gTrapAddress = nullptr;
std::uintptr_t gStackLow = 0;
std::uintptr_t gStackHigh = 0;

// Room below the lowest stack address in which a fault still counts as an
// overflow: the kernel keeps a gap of this order under a growing stack.
constexpr std::uintptr_t kStackGuardRoom = 1u << 20;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ,
                            SIGIO,  SIGSEGV, SIGBUS, SIGILL,  SIGFPE};
struct sigaction gSaved[sizeof kHandled / sizeof kHandled[0]];
bool gInstalled = false;

bool InOwnCode(std::uintptr_t at) {
  return at >= reinterpret_cast<std::uintptr_t>(&__executable_start) &&
         at < reinterpret_cast<std::uintptr_t>(&etext);
}

bool OnStack(std::uintptr_t at) {
  return gStackHigh != 0 && at < gStackHigh && at + kStackGuardRoom >= gStackLow;
}

void OnStop(int signal) {
  if (gStopSignal == 0) gStopSignal = signal;
}

// A write to a closed pipe then fails with EPIPE, one past a file-size limit
// with EFBIG, and a lease break (SIGIO) is noted rather than fatal; a
// handler rather than SIG_IGN, so that child processes start with the
// default again.
void OnPipe(int) {}

void OnLeaseBreak(int) { NoteLeaseBreak(); }

// As WriteStdout counts: the bytes stored, or -1 when none could be.
long WriteAllTo(int fd, const void* data, std::size_t size) {
  WriteOutcome outcome = WriteAll(fd, data, size);
  return outcome.error != 0 && outcome.written == 0 ? -1 : static_cast<long>(outcome.written);
}

void OnFault(int signal, siginfo_t* info, void*) {
  auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  Fault fault = Fault::BadAddress;
  switch (signal) {
    case SIGFPE:
      // Only a trap of our own code (si_addr is the instruction), raised by
      // the processor rather than sent, can be turned back into the run.
      if ((info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF) && gTrapJump && InOwnCode(at)) {
        gTrapKind = info->si_code == FPE_INTOVF ? Trap::Overflow : Trap::Division;
        gTrapAddress = info->si_addr;
        siglongjmp(*gTrapJump, 1);
      }
      fault = Fault::DivideError;
      break;
    case SIGSEGV:
      fault = OnStack(at) ? Fault::StackOverflow : Fault::BadAddress;
      break;
    case SIGBUS:
      fault = Fault::BusError;
      break;
    case SIGILL:
      fault = Fault::IllegalInstruction;
      break;
  }
  if (gOnFault) gOnFault(fault);
  _exit(255);  // never back into the faulting instruction
}

void NoteStackBounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &low, &size) == 0) {
    gStackLow = reinterpret_cast<std::uintptr_t>(low);
    gStackHigh = gStackLow + size;
  }
  pthread_attr_destroy(&attr);
}

long MillisecondsSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

enum class KeyWait { Ready, Stopped, Cut, Failed };

// The key prompt's wait on standard input: a stop signal ends it; going on
// after a stop, or a resize, cuts it short while the run has the terminal
// in the foreground (the screen is then no longer what was drawn). The
// signals are held outside the wait itself, so that none slips in between
// the look at the flags and the wait.
KeyWait WaitForKey() {
  sigset_t held, before;
  sigemptyset(&held);
  for (int signal : kStopSignals) sigaddset(&held, signal);
  for (int signal : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&held, signal);
  sigprocmask(SIG_BLOCK, &held, &before);
  KeyWait result = KeyWait::Failed;
  for (;;) {
    if (gStopSignal != 0) {
      result = KeyWait::Stopped;
      break;
    }
    if (TerminalDisturbedPending() && InForeground(0)) {
      result = KeyWait::Cut;
      break;
    }
    pollfd input{0, POLLIN, 0};
    int rc = ppoll(&input, 1, nullptr, &before);
    if (rc > 0) {
      result = KeyWait::Ready;
      break;
    }
    if (rc < 0 && errno == EINTR) continue;
    break;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return result;
}

// An arrow key sends three bytes and a paste many, in one burst; a letter
// one. What follows the key's first byte without a pause is part of it and
// must not reach the next program. A bound keeps a held-down key from
// keeping the prompt.
void DiscardWhatCameWithTheKey() {
  constexpr int kPauseMilliseconds = 50;
  constexpr int kLimitMilliseconds = 1000;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (gStopSignal == 0 && MillisecondsSince(start) < kLimitMilliseconds) {
    pollfd input{0, POLLIN, 0};
    int rc = poll(&input, 1, kPauseMilliseconds);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0 || !(input.revents & POLLIN)) break;
    char burst[256];
    ssize_t n = ::read(0, burst, sizeof burst);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
  }
  while (tcflush(0, TCIFLUSH) != 0 && errno == EINTR) {
  }
}

class LinuxSystemImpl final : public System {
 public:
  SystemVersion Version() override { return {7, 0}; }

  const std::vector<std::string>& Arguments() override { return args_; }
  const std::vector<std::string>& Environment() override {
    if (!envLoaded_) TakeEnvironment();
    return env_;
  }

  long WriteStdout(const void* data, std::size_t size) override { return WriteAllTo(1, data, size); }
  long WriteStderr(const void* data, std::size_t size) override { return WriteAllTo(2, data, size); }
  bool StdoutIsTerminal() override { return isatty(1) == 1; }
  bool StderrIsTerminal() override { return isatty(2) == 1; }
  bool StdinIsTerminal() override { return isatty(0) == 1; }

  void PauseBriefly() override {
    timespec pause{0, 200'000'000};
    WaitUnlessStopped(nullptr, &pause);
  }

  void DiscardTypeAhead() override {
    while (tcflush(0, TCIFLUSH) != 0 && errno == EINTR) {
    }
  }

  int ReadKey() override {
    // Signal keys off too: the break combination is just a key here. The
    // modes go back as found on the way out.
    HeldTtyModes modes(0);
    modes.SetByteByByte(1, HeldTtyModes::SignalKeys::Off);
    for (;;) {
      switch (WaitForKey()) {
        case KeyWait::Cut:
          return kKeyWaitCut;
        case KeyWait::Ready:
          break;
        default:
          return -1;
      }
      unsigned char byte = 0;
      ssize_t n = ::read(0, &byte, 1);
      if (n == 1) {
        DiscardWhatCameWithTheKey();
        return byte;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return -1;  // end of input, or the terminal is gone
    }
  }

  bool StdoutIsPipe() override {
    struct stat st = {};
    return fstat(1, &st) == 0 && S_ISFIFO(st.st_mode);
  }

  bool WaitStdoutTaken(int timeoutMilliseconds) override {
    if (!StdoutIsPipe()) return false;
    // The reader takes the bytes, then writes them on; the pipe is taken to
    // be caught up with once it has stayed empty for a moment.
    constexpr long kSettleMilliseconds = 10;
    timespec start{}, empty{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool wasEmpty = false;
    for (;;) {
      int unread = 0;
      if (ioctl(1, FIONREAD, &unread) != 0) return false;
      if (unread != 0) {
        wasEmpty = false;
      } else if (!wasEmpty) {
        wasEmpty = true;
        clock_gettime(CLOCK_MONOTONIC, &empty);
      } else if (MillisecondsSince(empty) >= kSettleMilliseconds) {
        return true;
      }
      if (gStopSignal != 0 || MillisecondsSince(start) >= timeoutMilliseconds) return false;
      timespec step{0, 1'000'000};
      nanosleep(&step, nullptr);
    }
  }

  bool InstallHandlers(FaultHandler onFault) override {
    gOnFault = onFault;
    NoteStackBounds();
    // Where a fault's handler runs, also when the stack itself overflowed.
    alignas(16) static char altStack[64 * 1024];
    stack_t alt{};
    alt.ss_sp = altStack;
    alt.ss_size = sizeof altStack;
    if (sigaltstack(&alt, nullptr) != 0) return false;

    for (std::size_t i = 0; i < std::size(kHandled); ++i) {
      int signal = kHandled[i];
      struct sigaction action = {};
      sigemptyset(&action.sa_mask);
      if (IsOneOf(signal, kStopSignals)) {
        action.sa_handler = OnStop;  // no SA_RESTART: blocking calls see EINTR
      } else if (IsOneOf(signal, kFaultSignals)) {
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // A second fault of the same kind inside the handler ends the process.
        if (signal != SIGFPE) action.sa_flags |= SA_RESETHAND;
      } else if (signal == SIGIO) {
        action.sa_handler = OnLeaseBreak;
      } else {
        action.sa_handler = OnPipe;
      }
      if (sigaction(signal, &action, &gSaved[i]) != 0) {
        for (std::size_t j = 0; j < i; ++j) sigaction(kHandled[j], &gSaved[j], nullptr);
        return false;
      }
      // A stop signal ignored on entry (nohup, a background job) stays ignored.
      if (IsOneOf(signal, kStopSignals) && gSaved[i].sa_handler == SIG_IGN)
        sigaction(signal, &gSaved[i], nullptr);
    }
    InstallTerminalHandlers();
    NoteLeaseBreaksHandled(true);
    gInstalled = true;
    return true;
  }

  void RestoreHandlers() override {
    if (!gInstalled) return;
    NoteLeaseBreaksHandled(false);
    RestoreTerminalHandlers();
    for (std::size_t i = 0; i < std::size(kHandled); ++i) sigaction(kHandled[i], &gSaved[i], nullptr);
    gInstalled = false;
  }

  int StopSignal() override { return gStopSignal; }

  Trap RunTrapped(void (*body)()) override {
    // Made before the jump point, so that a trap's jump back leaves it alone.
    struct Disarm {
      ~Disarm() { gTrapJump = nullptr; }
    } disarm;
    sigjmp_buf jump;
    if (sigsetjmp(jump, 1) != 0) {
      gTrapJump = nullptr;
      return Trap{static_cast<Trap::Kind>(gTrapKind), gTrapAddress};
    }
    gTrapJump = &jump;
    body();
    return {};
  }

  CodeAddress LocateCode(const void* address) override {
    auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
    auto at = reinterpret_cast<std::uintptr_t>(address);
    return {static_cast<std::uint16_t>(base >> 12), static_cast<std::uint16_t>(at - base)};
  }

  [[noreturn]] void Exit(int status) override { _exit(status); }

  void TakeArguments(int argc, char** argv) override {
    OpenMissingStandardStreams();
    args_.clear();
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
    TakeEnvironment();
  }

 private:
  template <std::size_t N>
  static bool IsOneOf(int signal, const int (&set)[N]) {
    for (int s : set)
      if (s == signal) return true;
    return false;
  }

  void TakeEnvironment() {
    env_.clear();
    for (char** e = environ; e && *e; ++e) env_.emplace_back(*e);
    envLoaded_ = true;
  }

  std::vector<std::string> args_;
  std::vector<std::string> env_;
  bool envLoaded_ = false;
};

LinuxSystemImpl& Instance() {
  static LinuxSystemImpl instance;
  return instance;
}

}  // namespace

WaitResult WaitUnlessStopped(pollfd* fd, const timespec* timeout) {
  sigset_t stops, before;
  sigemptyset(&stops);
  for (int signal : kStopSignals) sigaddset(&stops, signal);
  sigprocmask(SIG_BLOCK, &stops, &before);
  WaitResult result = WaitResult::Failed;
  for (;;) {
    if (gStopSignal != 0) {
      result = WaitResult::Stopped;
      break;
    }
    int rc = ppoll(fd, fd ? 1 : 0, timeout, &before);
    if (rc > 0) {
      result = WaitResult::Ready;
    } else if (rc == 0) {
      result = WaitResult::TimedOut;
    } else if (errno == EINTR) {
      continue;
    }
    break;
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  return result;
}

int PendingStopSignal() { return gStopSignal; }

System* LinuxSystem() { return &Instance(); }

}  // namespace fz
