// Test support: puts every service back to its start and lets a test replace
// parts of the platform for its own duration.
#pragma once

#include "platform/platform.h"
#include "tests/support/service_resets.h"

namespace fz::testing {

class PlatformScope {
 public:
  PlatformScope() : saved_(Os()) { ResetServices(); }
  explicit PlatformScope(const Platform& platform) : saved_(Os()) {
    ResetServices();
    SetPlatform(platform);
  }
  ~PlatformScope() {
    SetPlatform(saved_);
    ResetServices();
  }
  PlatformScope(const PlatformScope&) = delete;
  PlatformScope& operator=(const PlatformScope&) = delete;

 private:
  Platform saved_;
};

}  // namespace fz::testing
