// Test support: runs a program of the build as a real child process in a
// directory, with its standard output (and error) caught in files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fz::testing {

// The environment this test process was started with, as "NAME=value".
inline std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

inline std::string BuildPath(const std::string& program) {
  return std::string(FZ_BUILD_DIR) + "/" + program;
}

// A program under test: this build's, or that of the build directory that
// FZ_TESTED_BUILD names, to see a test fail on an earlier tree's programs.
inline std::string TestedPath(const std::string& program) {
  const char* other = std::getenv("FZ_TESTED_BUILD");
  return other && *other ? std::string(other) + "/" + program : BuildPath(program);
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void AppendFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Where a tagging run is tried: the temporary directory, and a tmpfs as well
// when there is one (there the tool builds its copies ahead in batches,
// whatever the temporary directory's file system allows).
inline std::vector<std::filesystem::path> TaggingBases() {
  std::vector<std::filesystem::path> bases{std::filesystem::temp_directory_path()};
  std::error_code ignored;
  if (std::filesystem::is_directory("/dev/shm", ignored) && access("/dev/shm", W_OK) == 0) bases.emplace_back("/dev/shm");
  return bases;
}

struct RunResult {
  int exitStatus = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path directory = ".";
  // Replaces the environment when set; "PATH" and "HOME" are not added.
  bool replaceEnvironment = false;
  std::vector<std::string> environment;
  std::string stdinFile = "/dev/null";
  // Standard output and error go to these files (appended) instead of being
  // caught, when set; `out` and `err` then stay empty.
  std::string stdoutFile;
  std::string stderrFile;
};

// A program started as a real child process and not yet waited for, so that
// a test can act on it while it runs (signal it, start another beside it).
// One left unwaited is killed and reaped at the end of its scope.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, options.stdinFile.c_str(), O_RDONLY, 0);
    for (auto [fd, given, caught] : {std::tuple{1, &options.stdoutFile, OutPath()},
                                     std::tuple{2, &options.stderrFile, ErrPath()}}) {
      if (given->empty())
        posix_spawn_file_actions_addopen(&actions, fd, caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      else
        posix_spawn_file_actions_addopen(&actions, fd, given->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    if (options.replaceEnvironment) {
      envStore = options.environment;
    } else {
      envStore = ProcessEnvironment();
      envStore.insert(envStore.end(), options.environment.begin(), options.environment.end());
    }
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
  }
  ~StartedProgram() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }

  RunResult Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    pid_ = 0;
    RunResult result;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    result.out = ReadFileBytes(OutPath());
    result.err = ReadFileBytes(ErrPath());
    return result;
  }

 private:
  std::string OutPath() const { return (capture_ / "out").string(); }
  std::string ErrPath() const { return (capture_ / "err").string(); }

  TempDir capture_;
  pid_t pid_ = 0;
};

inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
  return StartedProgram(program, args, options).Wait();
}

}  // namespace fz::testing
