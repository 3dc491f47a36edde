// Test support: a real terminal. Runs a command in a detached tmux session of
// a given size on a private server, types into it and reads its screen.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/proc_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fz::testing {

inline bool TmuxAvailable() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Single-quotes a word for /bin/sh (test code only; the product never uses a shell).
inline std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The fenzulik process working in `dir`, or 0.
inline pid_t ToolIn(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ProcFile(entry.path() / "comm") != "fenzulik\n") continue;  // also when it ended meanwhile
    if (std::filesystem::read_symlink(entry.path() / "cwd", ec) == dir) return std::stoi(pid);
  }
  return 0;
}

class TmuxSession {
 public:
  // Runs `command` (words) in `directory` on a terminal of columns x rows. When
  // the command ends, its exit status is kept and the screen stays as it was.
  TmuxSession(int columns, int rows, const std::vector<std::string>& command,
              const std::filesystem::path& directory,
              const std::vector<std::string>& environment = {}) {
    socket_ = (dir_ / "sock").string();
    statusFile_ = (dir_ / "status").string();
    std::string line;
    for (const auto& e : environment) line += "export " + ShellQuote(e) + "; ";
    line += "cd " + ShellQuote(directory.string()) + " && ";
    for (const auto& w : command) line += ShellQuote(w) + " ";
    line += "; echo $? > " + ShellQuote(statusFile_) + "; exec sleep 100000";
    std::string start = "tmux -S " + ShellQuote(socket_) + " -f /dev/null new-session -d -x " +
                        std::to_string(columns) + " -y " + std::to_string(rows) +
                        " -e LANG=C.UTF-8 sh -c " + ShellQuote(line);
    started_ = std::system(start.c_str()) == 0;
  }
  ~TmuxSession() {
    std::string kill = "tmux -S " + ShellQuote(socket_) + " kill-server >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(kill.c_str());
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  bool started() const { return started_; }

  // The visible screen, one string per row, trailing blanks dropped; with
  // the rows scrolled off the top before it when `withHistory`.
  std::vector<std::string> Screen(bool withHistory = false) {
    std::string text = Capture(withHistory ? "capture-pane -p -S -" : "capture-pane -p");
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string::npos) break;
      std::string row = text.substr(start, nl - start);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
      start = nl + 1;
    }
    return rows;
  }

  // A tmux format value of the pane, such as "#{cursor_flag}" or "#{cursor_y}".
  std::string Format(const std::string& format) {
    std::string v = Capture("display-message -p " + ShellQuote(format));
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
  }

  void SendKeys(const std::string& keys, bool literal = true) {
    std::string cmd = "tmux -S " + ShellQuote(socket_) + " send-keys " + (literal ? "-l " : "") +
                      "-- " + ShellQuote(keys);
    [[maybe_unused]] int status = std::system(cmd.c_str());
  }

  // Bytes as the terminal would send them, escape sequences included.
  void SendBytes(const std::string& bytes) {
    std::string cmd = "tmux -S " + ShellQuote(socket_) + " send-keys -H";
    char hex[4];
    for (unsigned char b : bytes) {
      std::snprintf(hex, sizeof hex, " %02x", b);
      cmd += hex;
    }
    [[maybe_unused]] int status = std::system(cmd.c_str());
  }

  // Text pasted as a terminal pastes it: all at once, in brackets only when
  // the program asked for them.
  void Paste(const std::string& text) {
    std::string cmd = "tmux -S " + ShellQuote(socket_) + " set-buffer -- " + ShellQuote(text) +
                      " \\; paste-buffer -d";
    [[maybe_unused]] int status = std::system(cmd.c_str());
  }

  // Waits until the pane's terminal has line mode off, as while the key
  // prompt waits for its key.
  bool WaitForKeyWait() {
    std::string tty = Format("#{pane_tty}");
    return WaitUntil([&] {
      std::string cmd = "stty -F " + ShellQuote(tty) + " -a 2>/dev/null | grep -q -- -icanon";
      return std::system(cmd.c_str()) == 0;
    });
  }

  // The window's new size, as a user dragging its frame gives it; the
  // pane's programs get SIGWINCH.
  void Resize(int columns, int rows) {
    std::string cmd = "tmux -S " + ShellQuote(socket_) + " resize-window -x " + std::to_string(columns) +
                      " -y " + std::to_string(rows) + " >/dev/null 2>&1";
    [[maybe_unused]] int status = std::system(cmd.c_str());
  }

  // From now on, everything the pane's programs write to the terminal is
  // appended to `file`, byte for byte.
  void PipeOutputTo(const std::string& file) {
    std::string cmd = "tmux -S " + ShellQuote(socket_) + " pipe-pane -o " +
                      ShellQuote("cat >> " + ShellQuote(file));
    [[maybe_unused]] int status = std::system(cmd.c_str());
  }

  // The command's exit status once it has ended.
  std::optional<int> ExitStatus() {
    std::string s = ReadFileBytes(statusFile_);
    if (s.empty()) return std::nullopt;
    return std::stoi(s);
  }

  std::optional<int> WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (auto s = ExitStatus()) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // Waits until `done()` holds; it should read the pane afresh each time.
  template <class Predicate>
  bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  // Waits until some row of the screen contains `text`.
  bool WaitForText(const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& row : Screen())
        if (row.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  std::string Capture(const std::string& args) {
    std::string cmd = "tmux -S " + ShellQuote(socket_) + " " + args + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  TempDir dir_;
  std::string socket_;
  std::string statusFile_;
  bool started_ = false;
};

}  // namespace fz::testing
