// A small program of the test suite: it starts and ends through the real
// start-up on the real platform, with main programs that reach the ends the
// tool itself does not reach on its own (errors at will, traps, faults, a
// run that lasts until it is stopped).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/system.h"
#include "runtime/console.h"
#include "runtime/error.h"
#include "runtime/hooks.h"
#include "runtime/startup.h"
#include "runtime/stop_request.h"

namespace {

std::string gMode;
int gNumber = 0;

FZ_SERVICE void Fail(int number) {
  FZ_TOOL_CALL();
  if (number) fz::RaiseRunError(static_cast<fz::RunError>(number));
}

volatile int gNoLimit = 0;

[[gnu::noinline]] int Deep(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  if (gNoLimit && n > gNoLimit) return 0;
  return Deep(n + 1) + pad[0];
}

// The processor's trap is wanted here, not the sanitizer's report of it.
__attribute__((noinline, no_sanitize("undefined"))) int Divide(int dividend, int divisor) {
  return dividend / divisor;
}

void WaitForFile(const char* name) {
  while (access(name, F_OK) != 0) usleep(10'000);
}

// Whole or not at all, for a test that waits for it.
void WritePid() {
  std::ofstream("pid.tmp") << getpid() << '\n';
  std::rename("pid.tmp", "pid");
}

void Main() {
  fz::ClearScreen();
  if (gMode == "end") {
    fz::PrintText("ENDED");
    fz::EndProgram();
  } else if (gMode == "error") {
    Fail(gNumber);
  } else if (gMode == "error-on-go") {
    // Lets a test type ahead before the error comes.
    WritePid();
    fz::PrintText("READY");
    WaitForFile("go");
    Fail(gNumber);
  } else if (gMode == "stop") {
    // Stands for the channels: proof that the close-down ran.
    fz::ServiceHooks.CloseHooks.Slot(1) = [] { std::ofstream("closed", std::ios::app) << "closed\n"; };
    WritePid();
    fz::PrintText("RUNNING");
    for (;;) {
      fz::PollStopRequest();
      usleep(10'000);
    }
  } else if (gMode == "overflow") {
    Deep(0);
  } else if (gMode == "bad-address") {
    volatile std::uintptr_t bad = 16;
    *reinterpret_cast<volatile int*>(bad) = 1;
  } else if (gMode == "illegal") {
    __builtin_trap();
  } else if (gMode == "divide") {
    volatile int dividend = 7;
    volatile int zero = 0;
    volatile int quotient = Divide(dividend, zero);
    (void)quotient;
  }
  fz::EndProgram();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) gMode = argv[1];
  if (argc > 2) gNumber = std::atoi(argv[2]);
  fz::TakeProgramArguments(argc, argv);
  fz::StartUp(Main);
}
