// File names: what a name given to a channel means (a named device, or the
// absolute name of a file, spelt as on disk), and what that name is now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "runtime/run_errors.h"
#include "runtime/text.h"

namespace fz {

// Named devices of the services; 0 is a file (or a device the system names).
enum DeviceCode : std::int8_t {
  NoDevice = 0,
  Kybd = -1,
  Scrn = -2,
  Cons = -3,
  Com1 = -4,
  Com2 = -5,
  Lpt1 = -6,
  Lpt2 = -7,
  Lpt3 = -8,
  Pipe = -9,
};

inline constexpr std::size_t kMaxFullNameBytes = 4095;
inline constexpr std::size_t kMaxNameComponentBytes = 255;

// The named device a name begins with ("SCRN:", any letter case), else NoDevice.
DeviceCode DeviceOf(std::string_view name);
// Whether a name has a directory part (a "/" or "\\" in it).
bool HasDirectoryPart(std::string_view name);

// The absolute name under which a file name is opened: "." and ".." resolved,
// each existing component spelt as on disk. Raises BadFileName or
// DeviceUnavailable.
std::string MakeFullFileName(const Text& name);

// What OpenChannel would make of a name, without raising: `error` is the
// error the name alone would give (BadFileNameOrNumber, BadFileName or
// DeviceUnavailable), else None.
struct ChannelNameCheck {
  RunError error = RunError::None;
  bool device = false;   // one of the named devices
  std::string fullName;  // for a file name without error
  FileFacts facts;       // of its entry as the look-up found it, links not followed
};
ChannelNameCheck CheckChannelName(const Text& name);

// What the entry of a full name is now, a symbolic link not followed; a
// missing entry says so in its failure, nothing is raised.
FileFacts NameFacts(const std::string& fullName);
// What the name leads to, links followed.
FileFacts TargetFacts(const std::string& fullName);

}  // namespace fz
