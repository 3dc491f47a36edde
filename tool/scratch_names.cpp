#include "runtime/channels.h"
#include "runtime/copy_channels.h"
#include "runtime/file_names.h"
#include "tool/facts.h"
#include "tool/tool.h"

namespace fz {

bool IsScratchName(const Text& name) {
  return EqualIgnoringCase(name, kWorkListName) || EqualIgnoringCase(name, kHoldingName);
}

bool ClaimScratchName(const std::string& exact, const Text& name, std::int16_t number) {
  FileFacts facts = NameFacts(exact);
  if (facts.exists()) return facts.regular;
  // Missing: what would a look-up of the name find instead?
  ChannelNameCheck check = CheckChannelName(name);
  if (check.error != RunError::None) return false;
  if (check.fullName != exact && OpenNewChannel(exact, number)) {
    // Opened again later (the work list), so its owner's whatever the umask.
    SetChannelPermissions(number, 0600);
    CloseChannel({number});
  }
  return true;
}

}  // namespace fz
