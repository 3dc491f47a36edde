#include "runtime/error.h"

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/hooks.h"

namespace fz {

namespace {

int gToolCallDepth = 0;
const void* gToolCallSite = nullptr;
void (*gFollow)(std::string_view) = nullptr;

// Four digits with leading zeros, the top nibble first: 0x02BF gives 02BF.
void Hex4(std::string& out, std::uint16_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

void WritePlain(std::string_view bytes) { Os().system->WriteStdout(bytes.data(), bytes.size()); }

CodeAddress LocateSite(const void* fallback) {
  return Os().system->LocateCode(gToolCallSite ? gToolCallSite : fallback);
}

[[noreturn]] void Report(RunError error, CodeAddress location) {
  RunHooks(ServiceHooks.ErrorHooks);

  std::string report = "\r\n";
  report += RunErrorText(error);
  report += " in ";
  report += "module ";
  report += "FENZULIK";
  report += " at address ";
  Hex4(report, location.segment);
  report += ':';
  Hex4(report, location.offset);
  report += "\r\n";
  WritePlain(report);
  if (gFollow) gFollow(report);
  throw RunEnd{.kind = RunEnd::Kind::Error, .error = error};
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

ToolCall::ToolCall(const void* returnAddress) {
  // A nested service finds the depth above 0 and leaves the outer address in place.
  if (gToolCallDepth++ == 0) gToolCallSite = returnAddress;
}

ToolCall::~ToolCall() { --gToolCallDepth; }

// Before the tool's first service call the location is the raising service's own.
FZ_SERVICE void RaiseRunError(RunError error) { Report(error, LocateSite(__builtin_return_address(0))); }

void RaiseTrapError(const Trap& trap) {
  // The trap jumped over the destructors of the calls in progress.
  const void* at = gToolCallDepth > 0 && gToolCallSite ? gToolCallSite : trap.address;
  // Without this reset the depth would stay above 0 and no later ToolCall would record its
  // address.
  gToolCallDepth = 0;
  Report(trap.kind == Trap::Overflow ? RunError::Overflow : RunError::DivisionByZero,
         Os().system->LocateCode(at));
}

void BreakStop() {
  Os().system->DiscardTypeAhead();
  WritePlain("*Break*");
  throw RunEnd{.kind = RunEnd::Kind::Break};
}

std::string_view LowLevelFaultReport(LowLevelFaultKind kind) { return kFaultReports[static_cast<int>(kind)]; }

void LowLevelFault(LowLevelFaultKind kind) {
  WritePlain(LowLevelFaultReport(kind));
  throw RunEnd{.kind = RunEnd::Kind::LowLevelFault};
}

void FollowReportWith(void (*follow)(std::string_view)) { gFollow = follow; }

void ResetErrorState() {
  gToolCallDepth = 0;
  gToolCallSite = nullptr;
  gFollow = nullptr;
}

}  // namespace fz
