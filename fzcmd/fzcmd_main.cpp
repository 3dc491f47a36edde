// fzcmd: the command interpreter that fenzulik runs its listings, deletes and
// renames through.
#include <string>
#include <vector>

#include "fzcmd/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return fzcmd::Main(arguments);
}
