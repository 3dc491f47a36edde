#include "runtime/channels.h"

#include "runtime/error.h"

namespace fz {

FZ_SERVICE void OpenChannel(const Text&, std::int16_t, std::int16_t, std::uint16_t) {
  FZ_TOOL_CALL();
  RaiseRunError(73);
}

FZ_SERVICE void CloseChannel(std::initializer_list<std::int16_t>) { FZ_TOOL_CALL(); }

void CloseAllChannels() {}

Channel* FindChannel(int) { return nullptr; }

void ResetChannels() {}

}  // namespace fz
