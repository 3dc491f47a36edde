// Run-time errors: the catalogue, the report, and how a run unwinds to its
// close-down once an error (or any other end) has been decided.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/system.h"

namespace fz {

// The number of the error ending the run; 0 while running and for an orderly end.
// Values above 255 mark ends that are no catalogue error.
extern std::uint16_t PendingErrorNumber;
inline constexpr std::uint16_t kPendingFatalStartup = 0x8000;
inline constexpr std::uint16_t kPendingBreakStop = 0x8001;
// A stop by signal n is kPendingSignal + n.
inline constexpr std::uint16_t kPendingSignal = 0x8100;

// Thrown once the end of the run is decided (report written, if any); it
// unwinds the tool's statements to the close-down. Nothing else catches it.
struct RunEnd {};

[[noreturn]] void RaiseRunError(std::uint8_t number);
std::string_view RunErrorText(std::uint8_t number);

// Where the failing statement called into the services.
CodeAddress ErrorLocationNow();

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

void ResetErrorState();

}  // namespace fz
