#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/shell.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "tool/tool.h"

namespace fz {

Text CurrentLine;

void BuildWorkList() {
  OpenChannel("TEMP.DIR", 99, -1, Output);
  WriteLine(99, "");
  CloseChannel({99});
  OpenChannel(ListFileName, 9, -1, Input);
  if (AtEndOfFile(9)) {
    PrintText("EMPTY FILE");
    EndProgram();
  }
  do {
    // A list file written with LF line ends has one pattern a line too.
    CurrentLine = ReadLine(9, LineEnds::AlsoLineFeed);
    if (CurrentLine != Text()) RunShellCommand(Text("DIR /B ") + CurrentLine + Text(">>TEMP.DIR"));
    PollStopRequest();
  } while (!AtEndOfFile(9));
  CloseChannel({9});
}

void WalkWorkList() {
  OpenChannel("TEMP.DIR", 9, -1, Input);
  if (AtEndOfFile(9)) {
    PrintText("EMPTY FILE");
    EndProgram();
  }
  do {
    CurrentLine = ReadLine(9);
    PrintText(CurrentLine);
    // A stop waits for the file being tagged, so no file is left half-tagged.
    if (CurrentLine != Text()) TagFile(CurrentLine);
    PollStopRequest();
  } while (!AtEndOfFile(9));
}

}  // namespace fz
