// The channel-name check and full-name building over arbitrary names, in a
// small directory whose entries differ from the names in letter case.
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/channels.h"
#include "runtime/file_names.h"
#include "runtime/error.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_dir.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_system.h"

namespace {

fz::fuzzing::ScratchDir& Dir() {
  static fz::fuzzing::ScratchDir dir = [] {
    fz::fuzzing::ScratchDir d;
    std::filesystem::create_directories(d.path() / "Work" / "Sub.Dir");
    d.Put("Work/List.Txt", "x");
    d.Put("Work/list.txt", "y");
    d.Put("Work/Sub.Dir/Name", "z");
    return d;
  }();
  return dir;
}

// An absolute name with nothing left to resolve (a name ending in "." or
// ".." keeps the separator that follows them).
void CheckFullName(const std::string& full) {
  FZ_FUZZ_CHECK(!full.empty() && full[0] == '/');
  FZ_FUZZ_CHECK(full.size() <= fz::kMaxFullNameBytes);
  std::size_t at = 1;
  while (at < full.size()) {
    std::size_t end = full.find('/', at);
    if (end == std::string::npos) end = full.size();
    std::string_view component = std::string_view(full).substr(at, end - at);
    FZ_FUZZ_CHECK(!component.empty() && component != "." && component != "..");
    FZ_FUZZ_CHECK(component.size() <= fz::kMaxNameComponentBytes);
    for (unsigned char c : component) FZ_FUZZ_CHECK(c >= 32 && c != '\\');
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > fz::kMaxTextLength) return 0;
  const std::string name(reinterpret_cast<const char*>(data), size);
  fz::testing::FakePlatform platform;
  fz::testing::FakeFiles files;
  files.currentDirectory = (Dir().path() / "Work").string();
  fz::Platform withFiles = fz::Os();
  withFiles.files = &files;
  fz::SetPlatform(withFiles);

  fz::ChannelNameCheck check = fz::CheckChannelName(fz::Text(name));
  if (name.empty()) {
    FZ_FUZZ_CHECK(check.error == fz::RunError::BadFileNameOrNumber);
    return 0;
  }
  if (check.device) {
    FZ_FUZZ_CHECK(check.error == fz::RunError::None && name.size() >= 5 && name[4] == ':');
    return 0;
  }
  FZ_FUZZ_CHECK(check.error == fz::RunError::None || check.error == fz::RunError::BadFileName || check.error == fz::RunError::DeviceUnavailable);
  if (size >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    FZ_FUZZ_CHECK(check.error == fz::RunError::DeviceUnavailable);
  for (unsigned char c : name)
    if (c < 32 || c == '*' || c == '?') FZ_FUZZ_CHECK(check.error != fz::RunError::None);

  // The full name of the open is the one the check gave, and fails alike.
  std::string full;
  try {
    full = fz::MakeFullFileName(fz::Text(name));
  } catch (const fz::RunEnd& end) {
    FZ_FUZZ_CHECK(end.error == check.error && check.error != fz::RunError::None);
    FZ_FUZZ_CHECK(check.fullName.empty());
    return 0;
  }
  if (check.error != fz::RunError::None) {
    // Only wildcards fail after the full name was made.
    FZ_FUZZ_CHECK(check.error == fz::RunError::BadFileName && name.find_first_of("*?") != std::string::npos);
    return 0;
  }
  FZ_FUZZ_CHECK(full == check.fullName);
  CheckFullName(full);
  // Made again from itself, a full name stays as it is.
  fz::ChannelNameCheck again = fz::CheckChannelName(fz::Text(full));
  FZ_FUZZ_CHECK(again.error == fz::RunError::None && again.fullName == full);
  return 0;
}
