#include "runtime/command_tail.h"

#include <string>

#include "platform/platform.h"
#include "platform/system.h"
#include "runtime/error.h"

namespace fz {

FZ_SERVICE Text CommandTail() {
  FZ_TOOL_CALL();
  std::string stored;
  for (const auto& arg : Os().system->Arguments()) {
    if (!stored.empty() || &arg != &Os().system->Arguments().front()) stored += ' ';
    stored += arg;
  }
  std::size_t i = 0;
  while (i < stored.size() && stored[i] == ' ') ++i;
  std::string out;
  for (; i < stored.size(); ++i) {
    char c = stored[i];
    if (c == '\r' || c == '\0') break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    out += c;
  }
  return Text(out);
}

}  // namespace fz
