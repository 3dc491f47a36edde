#include "platform/terminal.h"

namespace fz {

namespace {

// Placeholder until the real terminal layer lands: draws nothing.
class NoTerminal final : public Terminal {
 public:
  bool Present() override { return false; }
  TerminalSize Size() override { return {}; }
  bool Utf8() override { return false; }
  void Write(std::string_view) override {}
  std::optional<TerminalPosition> QueryCursor(int) override { return std::nullopt; }
  void Restore() override {}
  void EmergencyRestore() override {}
};

}  // namespace

Terminal* LinuxTerminal() {
  static NoTerminal terminal;
  return &terminal;
}

}  // namespace fz
