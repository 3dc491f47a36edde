#include "tool/tool.h"

namespace fz {

void TagFile(const Text&) {}

}  // namespace fz
