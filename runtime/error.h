// Run-time errors: the report, the reports of the ends that are no catalogue
// error, and how a run unwinds to its close-down once its end has been
// decided (the key prompt after a report is the close-down's).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/system.h"
#include "runtime/run_errors.h"

namespace fz {

// How the run ends, decided once: thrown to unwind the tool's statements to
// the close-down, which alone decodes it into the exit status. Nothing else
// catches it.
struct RunEnd {
  enum class Kind : std::uint8_t {
    Orderly,         // the program's end, or its main program returned
    Error,           // a run-time error report was written
    Break,           // the break keystroke at the keyboard
    Signal,          // a stop signal between statements
    StartupFailure,  // a start-up failure was reported
    LowLevelFault,   // a low-level fault was reported
  };
  Kind kind = Kind::Orderly;
  RunError error = RunError::None;  // for Error
  int signal = 0;                   // for Signal
};

// Writes the report of `error` to standard output and ends the run.
[[noreturn]] void RaiseRunError(RunError error);

// The console, which stands above the report, follows what a report writes
// to standard output past it; it hands over its step for that when it starts.
void FollowReportWith(void (*follow)(std::string_view written));

// The break keystroke met while reading the keyboard: "*Break*", then the
// close-down with its key prompt.
[[noreturn]] void BreakStop();

enum class LowLevelFaultKind {
  StackOverflow,         // R6000
  FloatingPointMissing,  // R6002
  IntegerDivideByZero,   // R6003
  ArgumentSpace,         // R6008
  EnvironmentSpace,      // R6009
  NearPointer,           // R6012
  FarPointer,            // R6013
  ControlBreak,          // R6014
  UnexpectedInterrupt,   // R6015
};

// The whole report of a fault, line breaks included.
std::string_view LowLevelFaultReport(LowLevelFaultKind kind);
// Writes the report, then ends the run at once with status 255: channels are
// closed and the display given back, no key prompt.
[[noreturn]] void LowLevelFault(LowLevelFaultKind kind);

// Marks the entry of a service that the tool's code calls, so that a report
// names the tool's own calling place. Only the outermost entry counts.
class ToolCall {
 public:
  explicit ToolCall(const void* returnAddress);
  ~ToolCall();
  ToolCall(const ToolCall&) = delete;
  ToolCall& operator=(const ToolCall&) = delete;
};

// Use first thing in a tool-facing service; the service must not be inlined.
#define FZ_TOOL_CALL() ::fz::ToolCall fzToolCall_(__builtin_return_address(0))
#define FZ_SERVICE [[gnu::noinline]]

// Used by the start-up when a processor trap abandoned the main program: the
// trap's run-time error, located at the trapping instruction unless a service
// call was in progress.
[[noreturn]] void RaiseTrapError(const Trap& trap);

}  // namespace fz
