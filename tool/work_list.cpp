#include <string_view>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/directory.h"
#include "runtime/shell.h"
#include "runtime/startup.h"
#include "runtime/text_lines.h"
#include "tool/tool.h"

namespace fz {

Text CurrentLine;

namespace {

// A list file written with LF line ends reaches us as one line with line feeds
// inside; each piece between them is a pattern of its own.
void ListPatterns(const Text& line) {
  std::string_view rest = line.view();
  for (;;) {
    std::size_t lf = rest.find('\n');
    std::string_view piece = rest.substr(0, lf);
    if (!piece.empty()) RunShellCommand(Text("DIR /B ") + Text(piece) + Text(">>TEMP.DIR"));
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
}

}  // namespace

void BuildWorkList() {
  // A second run here would empty the work list this one is reading.
  LockCurrentDirectory();
  OpenChannel("TEMP.DIR", 99, -1, Output);
  WriteLine(99, "");
  CloseChannel({99});
  OpenChannel(ListFileName, 9, -1, Input);
  if (AtEndOfFile(9)) {
    PrintText("EMPTY FILE");
    EndProgram();
  }
  do {
    CurrentLine = ReadLine(9);
    if (CurrentLine != Text()) ListPatterns(CurrentLine);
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
  // The last exchange of names is durable only once the directory is.
  SyncCurrentDirectory();
}

}  // namespace fz
