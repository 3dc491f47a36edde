#include "platform/system.h"

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

extern "C" char __executable_start;  // load address of this program's image
extern char** environ;

namespace fz {

namespace {

class LinuxSystemImpl final : public System {
 public:
  SystemVersion Version() override { return {7, 0}; }

  const std::vector<std::string>& Arguments() override { return args_; }
  const std::vector<std::string>& Environment() override {
    if (!envLoaded_) {
      for (char** e = environ; e && *e; ++e) env_.emplace_back(*e);
      envLoaded_ = true;
    }
    return env_;
  }

  std::string ProgramDirectory() override {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  }

  long WriteStdout(const void* data, std::size_t size) override {
    for (;;) {
      ssize_t n = ::write(1, data, size);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }
  bool StdoutIsTerminal() override { return isatty(1) == 1; }
  bool StdinIsTerminal() override { return isatty(0) == 1; }
  void DiscardTypeAhead() override {}
  int ReadKey() override { return -1; }

  CodeAddress LocateCode(const void* address) override {
    auto base = reinterpret_cast<std::uintptr_t>(&__executable_start);
    auto at = reinterpret_cast<std::uintptr_t>(address);
    return {static_cast<std::uint16_t>(base >> 12), static_cast<std::uint16_t>(at - base)};
  }

  [[noreturn]] void Exit(int status) override { _exit(status); }

  void SetArguments(int argc, char** argv) {
    args_.clear();
    for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
  }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  bool envLoaded_ = false;
};

LinuxSystemImpl& Instance() {
  static LinuxSystemImpl instance;
  return instance;
}

}  // namespace

System* LinuxSystem() { return &Instance(); }

void SetLinuxArguments(int argc, char** argv) { Instance().SetArguments(argc, argv); }

}  // namespace fz
