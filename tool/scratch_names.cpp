#include "runtime/channels.h"
#include "tool/tool.h"

namespace fz {

bool ScratchNameFree(const std::string& exact, const Text& name, std::int16_t number) {
  FileFacts facts = NameFacts(exact);
  if (facts.exists()) return facts.regular;
  // Missing: what would a look-up of the name find instead?
  ChannelNameCheck check = CheckChannelName(name);
  if (check.error != 0) return false;
  if (check.fullName != exact && OpenNewChannel(exact, number)) CloseChannel({number});
  return true;
}

}  // namespace fz
