#include "runtime/error.h"

#include <array>
#include <string>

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

CodeAddress ErrorLocationNow() { return Os().system->LocateCode(gToolCallSite); }

void RaiseRunError(std::uint8_t number) {
  CodeAddress location = ErrorLocationNow();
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
  Os().system->WriteStdout(report.data(), report.size());
  ConsoleFollowLineBreak();
  ConsoleFollowLineBreak();
  throw RunEnd{};
}

void ResetErrorState() {
  PendingErrorNumber = 0;
  gToolCallDepth = 0;
  gToolCallSite = nullptr;
}

}  // namespace fz
