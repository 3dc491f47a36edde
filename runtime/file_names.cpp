#include "runtime/file_names.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "basics/ascii_case.h"
#include "basics/name_chars.h"
#include "platform/platform.h"
#include "runtime/error.h"

namespace fz {

namespace {

bool IsRefusedNameByte(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// The full name of a file name, or the error the name gives.
RunError FormFullName(std::string_view name, std::string& out, FileFacts* last = nullptr) {
  // No drives here: a drive letter names a device that does not exist.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return RunError::DeviceUnavailable;

  std::vector<std::string> parts;
  // How many leading parts are the current directory's, as the system spelt them.
  std::size_t fromSystem = 0;
  if (name.empty() || !IsSeparator(name[0])) {
    auto cwd = Os().files->CurrentDirectory();
    if (!cwd) return RunError::DeviceUnavailable;
    std::size_t i = 0;
    while (i < cwd->size()) {
      std::size_t slash = cwd->find('/', i);
      if (slash == std::string::npos) slash = cwd->size();
      if (slash > i) parts.push_back(cwd->substr(i, slash - i));
      i = slash + 1;
    }
    fromSystem = parts.size();
  }

  std::string component;
  bool endsAsDirectory = false;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !IsSeparator(name[i])) {
      if (IsRefusedNameByte(static_cast<unsigned char>(name[i]))) return RunError::BadFileName;
      component += name[i];
      continue;
    }
    endsAsDirectory = component.empty() || component == "." || component == "..";
    if (component == "..") {
      if (parts.empty()) return RunError::BadFileName;
      parts.pop_back();
      fromSystem = std::min(fromSystem, parts.size());
    } else if (!component.empty() && component != ".") {
      if (component.size() > kMaxNameComponentBytes) return RunError::BadFileName;
      parts.push_back(component);
    }
    component.clear();
  }

  std::string full;
  std::size_t asOnDisk = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    full += "/" + parts[k];
    if (k + 1 == fromSystem) asOnDisk = full.size();
  }
  if (full.empty() || endsAsDirectory) full += "/";
  if (full.size() > kMaxFullNameBytes) return RunError::BadFileName;
  out = Os().files->MatchNameCase(full, asOnDisk, last);
  return RunError::None;
}

}  // namespace

DeviceCode DeviceOf(std::string_view name) {
  // Only the first five characters count, so scrn:abc is Scrn too.
  if (name.size() < 5 || name[4] != ':') return NoDevice;
  static constexpr std::pair<std::string_view, DeviceCode> kDevices[] = {
      {"KYBD", Kybd}, {"SCRN", Scrn}, {"CONS", Cons}, {"COM1", Com1}, {"COM2", Com2},
      {"LPT1", Lpt1}, {"LPT2", Lpt2}, {"LPT3", Lpt3}, {"PIPE", Pipe},
  };
  for (const auto& [word, code] : kDevices)
    if (EqualIgnoringAsciiCase(name.substr(0, 4), word)) return code;
  return NoDevice;
}

bool HasDirectoryPart(std::string_view name) { return HasSeparator(name); }

std::string MakeFullFileName(const Text& name) {
  std::string full;
  if (RunError error = FormFullName(name.view(), full); error != RunError::None) RaiseRunError(error);
  return full;
}

ChannelNameCheck CheckChannelName(const Text& name) {
  ChannelNameCheck check;
  if (name.empty()) {
    check.error = RunError::BadFileNameOrNumber;
  } else if (DeviceOf(name.view()) != NoDevice) {
    check.device = true;
  } else if ((check.error = FormFullName(name.view(), check.fullName, &check.facts)) == RunError::None &&
             HasWildcard(name.view())) {
    check.error = RunError::BadFileName;
  }
  if (check.error != RunError::None) check.fullName.clear();
  return check;
}

FZ_SERVICE FileFacts NameFacts(const std::string& fullName) {
  FZ_TOOL_CALL();
  return Os().files->Stat(fullName, /*followLinks=*/false);
}

FZ_SERVICE FileFacts TargetFacts(const std::string& fullName) {
  FZ_TOOL_CALL();
  return Os().files->Stat(fullName, /*followLinks=*/true);
}

}  // namespace fz
