#include "runtime/channels.h"
#include "tool/tool.h"

namespace fz {

bool ScratchNameFree(const Text& name, std::int16_t number) {
  ChannelNameCheck check = CheckChannelName(name);
  if (check.error != 0) return false;
  // The name as looked up, and the same directory with exactly this name.
  std::string exact = check.fullName.substr(0, check.fullName.rfind('/') + 1) + std::string(name.view());
  FileFacts facts = NameFacts(exact);
  if (facts.exists()) return facts.regular;
  if (check.fullName != exact && OpenNewChannel(exact, number)) CloseChannel({number});
  return true;
}

}  // namespace fz
