#include "platform/system.h"
#include "runtime/startup.h"
#include "tool/tool.h"

int main(int argc, char** argv) {
  fz::SetLinuxArguments(argc, argv);
  fz::StartUp(fz::MainProgram);
}
