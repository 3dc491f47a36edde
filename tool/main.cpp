#include <unistd.h>

#include <string_view>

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
  // A shell user's two habits, taken only when they are the whole tail; any
  // other tail, "--helpx" or "-H" among them, names a list file.
  std::string_view whole = argc == 2 ? argv[1] : "";
  if (whole == "--version") {
    constexpr std::string_view kLine = "fenzulik " FZ_VERSION "\n";
    return write(1, kLine.data(), kLine.size()) == static_cast<ssize_t>(kLine.size()) ? 0 : 1;
  }
  // Help is the usage text exactly as an empty tail gives it.
  if (whole == "--help" || whole == "-h") argc = 1;
  fz::SetLinuxArguments(argc, argv);
  fz::StartUp(fz::MainProgram, ClearToolVariables);
}
