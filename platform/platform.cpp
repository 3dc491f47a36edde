/*
 * Holds one process-wide Platform, built on first use.
 */
#include "platform/platform.h"

namespace fz {

namespace {
Platform& Current() {
  static Platform platform = LinuxPlatform();
  return platform;
}
}  // namespace

Platform& Os() { return Current(); }

// References already returned by Os() see the change.
void SetPlatform(const Platform& platform) { Current() = platform; }

}  // namespace fz
