// The listings' directory index against a fresh read, over directories that
// the input builds and changes between questions.
//
// Input: steps of one operation byte and its operands. A name or a pattern
// is a length byte and that many bytes, each picking a letter of a small
// alphabet (case twins, dots, blanks, wildcards, a control byte), so that
// short inputs make names that collide ignoring case.
//   0 a file, 1 a directory, 2 a symbolic link, 3 a FIFO: made by that name
//   4 remove a name; 5 rename one name to another
//   6 a pattern: what the index selects equals what a fresh read selects
//   7 "DEL " + a name, run by the commands; then the same check as 6
//   8 wait past a clock tick, so that the index is kept (twice an input at most)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "basics/ascii_case.h"
#include "fzcmd/commands.h"
#include "fzcmd/names.h"
#include "fzcmd/patterns.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr char kAlphabet[] = {'a', 'A', 'b', 'B', '.', ' ', '*', '?', '\x01', 'z'};

fz::fuzzing::ScratchDir& Root() {
  static fz::fuzzing::ScratchDir root;
  return root;
}

int DirFd() {
  static int fd = open(Root().path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// What a listing selects, from a read made now.
std::vector<std::string> Fresh(int dir, std::string_view pattern) {
  std::vector<std::string> names;
  DIR* stream = fdopendir(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FZ_FUZZ_CHECK(stream);
  bool wild = pattern.find_first_of("*?") != std::string_view::npos;
  while (dirent* e = readdir(stream)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (name[0] == '.' && (pattern.empty() || pattern[0] != '.')) continue;
    if (name.find_first_of("\r\n") != std::string_view::npos) continue;
    if (wild ? !fzcmd::MatchesPattern(pattern, name) : !fz::EqualIgnoringAsciiCase(pattern, name)) continue;
    struct stat st;
    if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    names.emplace_back(name);
  }
  closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Word() {
    std::string word;
    for (std::size_t n = Byte() % 7; n > 0 && !done(); --n) word += kAlphabet[Byte() % sizeof kAlphabet];
    return word;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

bool Usable(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int dir = DirFd();
  FZ_FUZZ_CHECK(dir >= 0);
  // Emptied in place: the index may know this directory from the last input.
  for (const auto& e : fs::directory_iterator(Root().path())) fs::remove_all(e.path());

  Reader in(data, size);
  int pauses = 0;
  for (int steps = 0; !in.done() && steps < 64; ++steps) {
    std::uint8_t op = in.Byte() % 9;
    switch (op) {
      case 0: case 1: case 2: case 3: {
        std::string name = in.Word();
        if (!Usable(name)) break;
        if (op == 0) close(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0644));
        if (op == 1) mkdirat(dir, name.c_str(), 0755);
        // The name may be taken already: the index must agree either way.
        if (op == 2) [[maybe_unused]] int made = symlinkat("a", dir, name.c_str());
        if (op == 3) mkfifoat(dir, name.c_str(), 0644);
        break;
      }
      case 4: {
        std::string name = in.Word();
        if (Usable(name) && unlinkat(dir, name.c_str(), 0) != 0) unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        break;
      }
      case 5: {
        std::string from = in.Word(), to = in.Word();
        if (Usable(from) && Usable(to)) renameat(dir, from.c_str(), dir, to.c_str());
        break;
      }
      case 6: case 7: {
        std::string pattern = in.Word();
        if (op == 7) {
          if (pattern.empty()) break;
          fzcmd::Context quiet;
          quiet.directory = dir;
          quiet.out = quiet.err = -1;
          quiet.showOut = quiet.showErr = [](std::string_view) {};
          std::string line = "DEL ";
          fzcmd::RunLine(line += pattern, quiet);
        }
        if (pattern.empty()) pattern.push_back('*');
        FZ_FUZZ_CHECK(fzcmd::SelectFiles(dir, pattern) == Fresh(dir, pattern));
        break;
      }
      case 8:
        if (++pauses <= 2) usleep(10'000);
        break;
    }
  }
  return 0;
}
