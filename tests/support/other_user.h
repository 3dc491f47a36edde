// Test support: running a child as an unprivileged user when the tests run as
// root, since root may read and write whatever the permission bits say.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fz::testing {

// The user a run as root drops to.
inline constexpr uid_t kNobody = 65534;

// In a child after fork(), when running as root: becomes nobody, in no
// groups of root's. False when that failed. Async-signal-safe.
inline bool DropToNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
         setresuid(kNobody, kNobody, kNobody) == 0;
}

// Empty when nobody may `mode` (as for access()) `path`, or when the tests do
// not run as root; else why not, for a skipped test to print. A directory
// above the path closed to others (a checkout or TMPDIR under one) is the
// usual reason.
inline std::string WhyNobodyCannot(int mode, const std::filesystem::path& path) {
  if (geteuid() != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    if (!DropToNobody()) _exit(2);
    _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int status = 0;
  while (pid > 0 && waitpid(pid, &status, 0) < 0) {
  }
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 1)
    return "uid " + std::to_string(kNobody) + " cannot reach " + path.string() +
           ": a directory above it is closed to other users";
  return "cannot start a child as uid " + std::to_string(kNobody);
}

// Copies of programs of the build in a temporary directory that every user
// may enter, for a child run as another user: the build tree may lie where
// only its owner can go.
class ProgramsForOthers {
 public:
  explicit ProgramsForOthers(std::initializer_list<const char*> programs) {
    namespace fs = std::filesystem;
    chmod(dir_.path().c_str(), 0755);
    for (const char* program : programs) {
      fs::copy_file(BuildPath(program), dir_ / program);
      chmod((dir_ / program).c_str(), 0755);
    }
  }
  std::string Path(const std::string& program) const { return (dir_ / program).string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

}  // namespace fz::testing
