// Process-level services: version, arguments, environment, standard output,
// the key prompt's input, traps, faults and stop signals, the end of the
// process, and where the running code lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fz {

struct SystemVersion {
  int major = 0;
  int minor = 0;
};

// Two 16-bit groups naming a place in the program's code; the first may change
// from run to run, the second is the same for one place in every run of a build.
struct CodeAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// A fatal fault met by the program itself; the handler gets one of these.
enum class Fault {
  StackOverflow,       // a bad access on or just beyond the stack
  BadAddress,          // any other bad access (SIGSEGV)
  BusError,            // SIGBUS
  IllegalInstruction,  // SIGILL
  DivideError,         // a SIGFPE that cannot be turned into a run-time error
};

// Called for a fatal fault, on the alternate signal stack: it may use only
// async-signal-safe calls and must end the process.
using FaultHandler = void (*)(Fault fault);

// A processor trap met by the program's own code while a trapped body ran.
struct Trap {
  enum Kind { None, Division, Overflow } kind = None;
  const void* address = nullptr;  // the trapping instruction
};

class System {
 public:
  virtual ~System() = default;

  virtual SystemVersion Version() = 0;
  // Takes the process's arguments as main got them, once, before the
  // start-up; the environment is taken at the same moment, as the program was
  // started with it. A standard stream that is closed is opened on /dev/null
  // first.
  virtual void TakeArguments(int argc, char** argv) = 0;
  // The arguments after the program's name, as the process received them.
  virtual const std::vector<std::string>& Arguments() = 0;
  // The environment as "NAME=value" entries, in the order the process got them.
  virtual const std::vector<std::string>& Environment() = 0;

  // Writes to standard output, completing writes cut short; returns the bytes
  // written, or -1 when none could be.
  virtual long WriteStdout(const void* data, std::size_t size) = 0;
  // The same for standard error (the interpreter's messages).
  virtual long WriteStderr(const void* data, std::size_t size) = 0;
  virtual bool StdoutIsTerminal() = 0;
  virtual bool StderrIsTerminal() = 0;
  virtual bool StdinIsTerminal() = 0;
  // The key prompt: a short fixed pause, then the keys typed ahead on standard
  // input are thrown away, then one key is read with echo, line mode and
  // signal keys off; what the terminal sent with it (the rest of an escape
  // sequence or of a paste) is thrown away too, and the modes are put back.
  // Each gives up early once a stop signal has arrived; ReadKey then returns
  // -1 (as at end of input). A wait that the terminal's own signals cut short
  // (the process went on after a stop, the window was resized) returns
  // kKeyWaitCut, so that the screen can be drawn again before the next wait.
  static constexpr int kKeyWaitCut = -2;
  virtual void PauseBriefly() = 0;
  virtual void DiscardTypeAhead() = 0;
  virtual int ReadKey() = 0;

  // When standard output is a pipe, waits until its reader has taken all that
  // was written to it, for at most `timeoutMilliseconds`. True when there is
  // a pipe and it was emptied in time; false otherwise, at once when there is
  // no pipe.
  virtual bool WaitStdoutTaken(int timeoutMilliseconds) {
    (void)timeoutMilliseconds;
    return false;
  }
  virtual bool StdoutIsPipe() { return false; }

  // The run's handlers: stop signals (SIGINT, SIGTERM, SIGHUP) are only
  // recorded; fatal faults go to `onFault`; SIGPIPE is made harmless (a write
  // to a closed pipe fails instead). The handlers found are saved. False when
  // they cannot be installed.
  virtual bool InstallHandlers(FaultHandler onFault) = 0;
  // Puts back the handlers saved by InstallHandlers.
  virtual void RestoreHandlers() = 0;
  // The first stop signal received since the handlers went in, else 0.
  virtual int StopSignal() = 0;
  // Runs `body`. A division or overflow trap in the program's own code while
  // it runs abandons it (no destructors run) and is returned; otherwise the
  // result's kind is None.
  virtual Trap RunTrapped(void (*body)()) = 0;

  virtual CodeAddress LocateCode(const void* address) = 0;

  [[noreturn]] virtual void Exit(int status) = 0;
};

System* LinuxSystem();

}  // namespace fz
