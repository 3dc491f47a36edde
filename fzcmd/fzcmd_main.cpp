// fzcmd: the command interpreter that fenzulik runs its listings and deletes
// through; fenzulik exchanges names itself, RENAME is for its other users.
#include <signal.h>

#include <string>
#include <string_view>
#include <vector>

#include "basics/standard_streams.h"
#include "basics/write_all.h"
#include "fzcmd/commands.h"

namespace {

constexpr std::string_view kHelp =
    "Usage: fzcmd /C COMMAND...\n"
    "       fzcmd              (reads commands from standard input until EXIT)\n"
    "\n"
    "Commands (one a line, any case; \">FILE\" or \">>FILE\" only at the end):\n"
    "  DIR /B [PATTERN]        bare names of the plain files that match\n"
    "  DEL NAME, ERASE NAME    delete files\n"
    "  RENAME SOURCE TARGET    rename within one directory (REN too); never\n"
    "                          replaces TARGET\n"
    "  EXIT\n"
    "\n"
    "See fzcmd(1).\n";

constexpr std::string_view kVersion = "fzcmd " FZ_VERSION "\n";

int Say(std::string_view text) { return fz::WriteAll(1, text).error == 0 ? 0 : 1; }

}  // namespace

int main(int argc, char** argv) {
  fz::OpenMissingStandardStreams();
  // A file size limit then fails the write (EFBIG), which the exit status
  // tells, instead of ending the program unseen.
  signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // Only as the whole argument list, so that no command line can mean them.
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) return Say(kHelp);
  if (arguments.size() == 1 && arguments[0] == "--version") return Say(kVersion);
  return fzcmd::Main(arguments);
}
