#include "runtime/error.h"

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/console.h"
#include "runtime/startup.h"

namespace fz {

std::uint16_t PendingErrorNumber = 0;

namespace {

int gToolCallDepth = 0;
const void* gToolCallSite = nullptr;

struct CatalogueEntry {
  std::uint8_t number;
  std::string_view text;
};

constexpr CatalogueEntry kErrorCatalogue[] = {
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Division by zero"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {19, "No RESUME"},
    {20, "RESUME without error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {39, "CASE ELSE expected"},
    {40, "Variable required"},
    {50, "FIELD overflow"},
    {51, "Internal error"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {56, "FIELD statement active"},
    {57, "Device I/O error"},
    {58, "File already exists"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {73, "Advanced feature unavailable"},
    {74, "Rename across disks"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {255, "Unprintable error"},
};

void Hex4(std::string& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void WritePlain(std::string_view bytes) { Os().system->WriteStdout(bytes.data(), bytes.size()); }

CodeAddress LocateSite(const void* fallback) {
  return Os().system->LocateCode(gToolCallSite ? gToolCallSite : fallback);
}

[[noreturn]] void Report(std::uint8_t number, CodeAddress location) {
  PendingErrorNumber = number;
  RunHooks(ServiceHooks.ErrorHooks);

  std::string report = "\r\n";
  report += RunErrorText(number);
  report += " in ";
  report += "module ";
  report += "FENZULIK";
  report += " at address ";
  Hex4(report, location.segment);
  report += ':';
  Hex4(report, location.offset);
  report += "\r\n";
  WritePlain(report);
  ConsoleFollowLineBreak();
  ConsoleFollowLineBreak();
  throw RunEnd{};
}

// Each report is whole here, so that a fault handler can write it in one go.
constexpr std::string_view kFaultReports[] = {
    "\r\nrun-time error R6000\r\n- stack overflow\r\n",
    "\r\nrun-time error R6002\r\n- floating point not loaded\r\n",
    "\r\nrun-time error R6003\r\n- integer divide by 0\r\n",
    "\r\nrun-time error R6008\r\n- not enough space for arguments\r\n",
    "\r\nrun-time error R6009\r\n- not enough space for environment\r\n",
    "\r\nrun-time error R6012\r\n- illegal near pointer use\r\n",
    "\r\nrun-time error R6013\r\n- illegal far pointer use\r\n",
    "\r\nrun-time error R6014\r\n- control-BREAK encountered\r\n",
    "\r\nrun-time error R6015\r\n- unexpected interrupt\r\n",
};

}  // namespace

std::string_view RunErrorText(std::uint8_t number) {
  for (const auto& entry : kErrorCatalogue)
    if (entry.number == number) return entry.text;
  return "Unprintable error";
}

ToolCall::ToolCall(const void* returnAddress) {
  if (gToolCallDepth++ == 0) gToolCallSite = returnAddress;
}

ToolCall::~ToolCall() { --gToolCallDepth; }

FZ_SERVICE CodeAddress ErrorLocationNow() { return LocateSite(__builtin_return_address(0)); }

// Before the tool's first service call the location is the raising service's own.
FZ_SERVICE void RaiseRunError(std::uint8_t number) {
  Report(number, LocateSite(__builtin_return_address(0)));
}

void RaiseTrapError(const Trap& trap) {
  // The trap jumped over the destructors of the calls in progress.
  const void* at = gToolCallDepth > 0 && gToolCallSite ? gToolCallSite : trap.address;
  gToolCallDepth = 0;
  Report(trap.kind == Trap::Overflow ? 6 : 11, Os().system->LocateCode(at));
}

void ExitKeyPrompt() {
  if (PendingErrorNumber == 0) return;
  // Ends that are no error (and the faults) never wait for a key.
  if (PendingErrorNumber == kPendingFatalStartup || PendingErrorNumber == kPendingLowLevelFault ||
      PendingErrorNumber >= kPendingSignal)
    return;
  if (InputRedirected() || OutputRedirected()) return;
  // Someone asked the run to stop: nobody is there to press a key.
  if (Os().system->StopSignal() != 0) return;

  WritePlain("\r\nHit any key to return to system");
  ConsoleFollowLineBreak();
  Os().system->PauseBriefly();
  Os().system->DiscardTypeAhead();
  Os().system->ReadKey();
  WritePlain("\r\n");
  ConsoleFollowLineBreak();
}

void BreakStop() {
  Os().system->DiscardTypeAhead();
  PendingErrorNumber = kPendingBreakStop;
  WritePlain("*Break*");
  throw RunEnd{};
}

std::string_view LowLevelFaultReport(LowLevelFaultKind kind) {
  return kFaultReports[static_cast<int>(kind)];
}

void LowLevelFault(LowLevelFaultKind kind) {
  WritePlain(LowLevelFaultReport(kind));
  PendingErrorNumber = kPendingLowLevelFault;
  throw RunEnd{};
}

void ResetErrorState() {
  PendingErrorNumber = 0;
  gToolCallDepth = 0;
  gToolCallSite = nullptr;
}

}  // namespace fz
