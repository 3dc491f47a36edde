#include <string_view>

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
#ifdef FZ_BATCH_FILES
  // A build for tests that takes the work list in batches of another size.
  fz::BatchFilesAtMost = FZ_BATCH_FILES;
#endif
  // A shell user's two habits, taken only when they are the whole tail; any
  // other tail, "--helpx" or "-H" among them, names a list file.
  std::string_view whole = argc == 2 ? argv[1] : "";
  if (whole == "--version") {
    constexpr std::string_view kLine = "fenzulik " FZ_VERSION "\n";
    return fz::AnswerBeforeStartUp(kLine);
  }
  // Help is the usage text exactly as an empty tail gives it.
  if (whole == "--help" || whole == "-h") argc = 1;
  fz::TakeProgramArguments(argc, argv);
  fz::StartUp(fz::MainProgram, ClearToolVariables);
}
