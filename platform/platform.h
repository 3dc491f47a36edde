// The only door from the tool and its run-time services to the operating
// system. Each area is one narrow interface; the real Linux layer implements
// them, and tests put doubles in their place.
#pragma once

namespace fz {

class System;
class Terminal;
class FileSystem;
class Processes;

struct Platform {
  System* system = nullptr;
  Terminal* terminal = nullptr;
  FileSystem* files = nullptr;
  Processes* processes = nullptr;
};

// The platform in force for this run (the real one unless a test set another).
Platform& Os();
void SetPlatform(const Platform& platform);

// The real Linux layer; each member lives as long as the process.
Platform LinuxPlatform();

}  // namespace fz
