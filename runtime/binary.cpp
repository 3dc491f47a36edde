#include "runtime/binary.h"

#include "runtime/error.h"

namespace fz {

FZ_SERVICE void WriteBytes(std::int16_t, std::int32_t, const Text&) {
  FZ_TOOL_CALL();
  RaiseRunError(52);
}

FZ_SERVICE void WriteBytes(std::int16_t, const Text&) {
  FZ_TOOL_CALL();
  RaiseRunError(52);
}

FZ_SERVICE Text ReadBytes(std::int16_t, std::int16_t) {
  FZ_TOOL_CALL();
  RaiseRunError(52);
}

}  // namespace fz
