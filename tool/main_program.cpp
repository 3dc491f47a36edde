#include <string_view>

#include "runtime/command_tail.h"
#include "runtime/console.h"
#include "runtime/file_names.h"
#include "runtime/startup.h"
#include "tool/facts.h"
#include "tool/tool.h"

namespace fz {

Text ListFileName;

namespace {
Text gCheckedName;
ChannelNameCheck gListCheck;
bool gChecked = false;
}  // namespace

const ChannelNameCheck& ListFileCheck() {
  if (!gChecked || gCheckedName != ListFileName) {
    gListCheck = CheckChannelName(ListFileName);
    gCheckedName = ListFileName;
    gChecked = true;
  }
  return gListCheck;
}

namespace {

// With job.lst and JOB.LST side by side, the upper-cased tail alone would
// read the one the user did not type: the spelling as typed comes first.
// When it names nothing, the upper-cased tail is found as before (exact
// spelling, else ignoring case), and so are its errors. The name chosen is
// looked up once: the checks after it take what this found.
Text ChooseListFileName() {
  ListFileName = CommandTailAsTyped();
  const ChannelNameCheck& typed = ListFileCheck();
  if (typed.error == RunError::None && !typed.device && typed.facts.exists()) return ListFileName;
  return CommandTail();
}

}  // namespace

void MainProgram() {
  ClearScreen();
  if (CommandTail() == Text()) {
    for (std::string_view line : kUsage) PrintText(line);
    EndProgram();
  }
  ListFileName = ChooseListFileName();
  BuildWorkList();
  WalkWorkList();
  EndProgram();
}

}  // namespace fz
