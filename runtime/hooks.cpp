#include "runtime/hooks.h"

namespace fz {

ServiceHookLists ServiceHooks;

}  // namespace fz
