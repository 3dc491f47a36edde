#include "platform/system.h"
#include "runtime/startup.h"
#include "tool/tool.h"

namespace {

// The tool's text variables start every run empty.
void ClearToolVariables() {
  fz::ListFileName = fz::Text();
  fz::CurrentLine = fz::Text();
}

}  // namespace

int main(int argc, char** argv) {
  fz::SetLinuxArguments(argc, argv);
  fz::StartUp(fz::MainProgram, ClearToolVariables);
}
