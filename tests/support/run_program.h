// Test support: runs a program of the build as a real child process in a
// directory, with its standard output (and error) caught in files. Every
// test that starts a program starts it here.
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
#include <functional>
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
  // Descriptors 0 to 2 closed in the program instead of opened.
  bool closeStandardStreams = false;
  // No descriptor inherited but the standard streams (a descriptor limit
  // counts the ones a program inherits).
  bool closeInherited = false;
  // A session of its own, no signal blocked and SIGINT, SIGTERM and SIGHUP
  // at their defaults, whatever the test runner ignores or blocks.
  bool ownSession = false;
  // Runs in the child after its streams are set and before it moves to
  // `directory` and starts the program; false ends the child with 127. Only
  // async-signal-safe calls: the child is a fork of the tests' process.
  std::function<bool()> inChild;
};

// A program started as a real child process and not yet waited for, so that
// a test can act on it while it runs (signal it, start another beside it).
// One left unwaited is killed and reaped at the end of its scope.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options = {}) {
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

    const std::string out = options.stdoutFile.empty() ? OutPath() : options.stdoutFile;
    const std::string err = options.stderrFile.empty() ? ErrPath() : options.stderrFile;
    const int outFlags = O_WRONLY | O_CREAT | (options.stdoutFile.empty() ? O_TRUNC : O_APPEND);
    const int errFlags = O_WRONLY | O_CREAT | (options.stderrFile.empty() ? O_TRUNC : O_APPEND);
    if (options.inChild) {
      pid_ = fork();
      if (pid_ == 0) InChild(options, out, outFlags, err, errFlags, program, argv, envp);
      if (pid_ < 0) throw std::runtime_error("cannot start " + program);
      return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.closeStandardStreams) {
      for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, options.stdinFile.c_str(), O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), outFlags, 0644);
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), errFlags, 0644);
    }
    if (options.closeInherited) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.ownSession) {
      sigset_t none, stops;
      StopSignals(none, stops);
      posix_spawnattr_setsigmask(&attributes, &none);
      posix_spawnattr_setsigdefault(&attributes, &stops);
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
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

  // Whether the program has ended, without waiting for it; it is reaped then,
  // and Wait() gives its result.
  bool Ended() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return false;
    pid_ = 0;
    return true;
  }

  RunResult Wait() {
    if (pid_ > 0) {
      while (waitpid(pid_, &status_, 0) < 0) {
      }
      pid_ = 0;
    }
    RunResult result;
    if (WIFEXITED(status_)) result.exitStatus = WEXITSTATUS(status_);
    if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
    result.out = ReadFileBytes(OutPath());
    result.err = ReadFileBytes(ErrPath());
    return result;
  }

 private:
  static void StopSignals(sigset_t& none, sigset_t& stops) {
    sigemptyset(&none);
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
  }

  // The fork's side: what posix_spawn would do, with the test's own step.
  [[noreturn]] static void InChild(const RunOptions& options, const std::string& out, int outFlags,
                                   const std::string& err, int errFlags, const std::string& program,
                                   const std::vector<char*>& argv, const std::vector<char*>& envp) {
    if (options.closeStandardStreams) {
      for (int fd = 0; fd <= 2; ++fd) close(fd);
    } else {
      int in = open(options.stdinFile.c_str(), O_RDONLY);
      int o = open(out.c_str(), outFlags, 0644);
      int e = open(err.c_str(), errFlags, 0644);
      if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      for (int fd : {in, o, e})
        if (fd > 2) close(fd);
    }
    if (options.closeInherited) close_range(3, ~0U, 0);
    if (options.ownSession) {
      sigset_t none, stops;
      StopSignals(none, stops);
      if (setsid() < 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0) _exit(127);
      for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    }
    if (!options.inChild()) _exit(127);
    if (chdir(options.directory.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }

  std::string OutPath() const { return (capture_ / "out").string(); }
  std::string ErrPath() const { return (capture_ / "err").string(); }

  TempDir capture_;
  pid_t pid_ = 0;
  int status_ = 0;
};

inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const RunOptions& options = {}) {
  return StartedProgram(program, args, options).Wait();
}

}  // namespace fz::testing
