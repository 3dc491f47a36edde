#include "runtime/command_tail.h"
#include "runtime/console.h"
#include "runtime/startup.h"
#include "tool/tool.h"

namespace fz {

Text ListFileName;

void MainProgram() {
  ClearScreen();
  if (CommandTail() == Text()) {
    PrintText("USAGE: fenzulik.exe < filename.dir > ");
    PrintText("");
    PrintText("** filename.dir is a file that lists the names of the files");
    PrintText("** that you want to add %AO.  (wildcards are acceptable)");
    EndProgram();
  }
  ListFileName = CommandTail();
  BuildWorkList();
  WalkWorkList();
  EndProgram();
}

}  // namespace fz
