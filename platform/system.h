// Process-level services: version, arguments, environment, standard output,
// the end of the process, and where the running code lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fz {

struct SystemVersion {
  int major = 0;
  int minor = 0;
};

// Two 16-bit groups naming a place in the program's code; the first may change
// from run to run, the second is the same for one place in every run of a build.
struct CodeAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

class System {
 public:
  virtual ~System() = default;

  virtual SystemVersion Version() = 0;
  // The arguments after the program's name, as the process received them.
  virtual const std::vector<std::string>& Arguments() = 0;
  // The environment as "NAME=value" entries, in the order the process got them.
  virtual const std::vector<std::string>& Environment() = 0;
  // Directory holding the running program (no trailing slash).
  virtual std::string ProgramDirectory() = 0;

  // One write to standard output; returns bytes written or -1.
  virtual long WriteStdout(const void* data, std::size_t size) = 0;
  virtual bool StdoutIsTerminal() = 0;
  virtual bool StdinIsTerminal() = 0;
  // The key prompt: throws away keys typed ahead on standard input, then reads
  // one key with echo and line mode off, and puts the modes back.
  virtual void DiscardTypeAhead() = 0;
  virtual int ReadKey() = 0;

  virtual CodeAddress LocateCode(const void* address) = 0;

  [[noreturn]] virtual void Exit(int status) = 0;
};

System* LinuxSystem();
// Hands the real layer the process arguments (from main).
void SetLinuxArguments(int argc, char** argv);

}  // namespace fz
