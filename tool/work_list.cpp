#include "tool/tool.h"

namespace fz {

Text CurrentLine;

// Not yet built: a run with a tail ends in order with nothing done.
void BuildWorkList() {}
void WalkWorkList() {}

}  // namespace fz
