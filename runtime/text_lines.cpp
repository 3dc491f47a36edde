#include "runtime/text_lines.h"

#include "runtime/error.h"

namespace fz {

FZ_SERVICE void WriteLine(std::int16_t, const Text&) {
  FZ_TOOL_CALL();
  RaiseRunError(52);
}

FZ_SERVICE Text ReadLine(std::int16_t) {
  FZ_TOOL_CALL();
  RaiseRunError(52);
}

FZ_SERVICE std::int16_t AtEndOfFile(std::int16_t) {
  FZ_TOOL_CALL();
  RaiseRunError(52);
}

}  // namespace fz
