// The interpreter's line parser, pattern matcher and listing over arbitrary
// lines, against a small fixed directory.
//
// Input: a mode byte, then
//   0: a whole command line, run as it stands;
//   1: a pattern, run as "DIR /B " + pattern and checked against the fixture;
//   2: a pattern, a zero byte and a name, for the matcher alone;
//   3: a name, run as "DEL " + name, and 4: "REN " + the rest, each checked
//      for what it may change in the fixture.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basics/ascii_case.h"
#include "fzcmd/commands.h"
#include "fzcmd/patterns.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
  const char* name;
  const char* bytes;  // nullptr: a directory
};
// Regular files in mixed case, hidden, with blanks, and things a listing must
// leave out (a directory, a link).
const Entry kFixture[] = {
    {"a.dat", "A"},         {"B.DAT", "B"},       {"b.dat", "b"},       {"Mixed.Case.Name", "M"},
    {".hidden", "H"},       {"a b.txt", "AB"},    {"noext", "N"},       {"x.tar.gz", "X"},
    {"sub", nullptr},       {"sub/in.dat", "I"},  {"sub/.dot", "D"},
};

fz::fuzzing::ScratchDir& Root() {
  static fz::fuzzing::ScratchDir root;
  return root;
}

std::string Work() { return Root() / "work"; }

void MakeFixture() {
  // Emptied in place: the context holds the directory open.
  fs::create_directory(Work());
  for (const auto& e : fs::directory_iterator(Work())) fs::remove_all(e.path());
  for (const Entry& e : kFixture) {
    std::string path = Work() + "/" + e.name;
    if (!e.bytes) {
      fs::create_directory(path);
    } else {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      FZ_FUZZ_CHECK(fd >= 0 && write(fd, e.bytes, strlen(e.bytes)) >= 0);
      close(fd);
    }
  }
  fs::create_symlink("a.dat", Work() + "/link.dat");
  fs::create_directory_symlink("sub", Work() + "/sublink");
}

// The regular files of the fixture's top level, as they are now.
std::vector<std::string> RegularFiles() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Work()))
    if (e.is_regular_file() && !e.is_symlink()) names.push_back(e.path().filename().string());
  return names;
}

std::string Contents(int fd) {
  std::string all;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  FZ_FUZZ_CHECK(ftruncate(fd, 0) == 0);
  lseek(fd, 0, SEEK_SET);
  return all;
}

// A listing: bare names, each followed by CR LF, sorted by bytes, none
// holding a byte below 32.
std::vector<std::string> ListedNames(const std::string& out) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find("\r\n", at);
    FZ_FUZZ_CHECK(end != std::string::npos);
    std::string name = out.substr(at, end - at);
    FZ_FUZZ_CHECK(!name.empty());
    for (unsigned char c : name) FZ_FUZZ_CHECK(c >= 32);
    FZ_FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos);
    FZ_FUZZ_CHECK(names.empty() || names.back() < name);
    names.push_back(name);
    at = end + 2;
  }
  return names;
}

// Messages are whole lines.
void CheckMessages(const std::string& err) {
  FZ_FUZZ_CHECK(err.empty() || (err.size() >= 2 && err.substr(err.size() - 2) == "\r\n"));
}

bool Lower(char c) { return c >= 'a' && c <= 'z'; }
char Up(char c) { return Lower(c) ? static_cast<char>(c - 32) : c; }

// "*" any run, "?" one byte, ASCII case ignored, by plain dynamic programming.
bool Glob(std::string_view p, std::string_view n) {
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(n.size() + 1, 0));
  m[p.size()][n.size()] = 1;
  for (std::size_t i = p.size(); i-- > 0;)
    for (std::size_t j = n.size() + 1; j-- > 0;) {
      if (p[i] == '*') m[i][j] = m[i + 1][j] || (j < n.size() && m[i][j + 1]);
      else if (j < n.size() && (p[i] == '?' || Up(p[i]) == Up(n[j]))) m[i][j] = m[i + 1][j + 1];
    }
  return m[0][0];
}

bool Matches(std::string_view p, std::string_view n) {
  if (Glob(p, n)) return true;
  return p.size() >= 2 && p.substr(p.size() - 2) == ".*" && n.find('.') == std::string_view::npos &&
         Glob(p.substr(0, p.size() - 2), n);
}

bool Contains(std::string_view line, std::string_view word) {
  std::string up;
  for (char c : line) up += Up(c);
  return up.find(word) != std::string::npos;
}

// Lines that could reach outside the fixture with a change are not run: a
// delete, a rename or a redirection together with any directory part.
bool MayChangeOutside(std::string_view line) {
  bool changes = Contains(line, "DEL") || Contains(line, "ERA") || Contains(line, "REN");
  if (changes && line.find_first_of("/\\") != std::string_view::npos) return true;
  std::size_t redirect = line.find('>');
  return redirect != std::string_view::npos &&
         line.substr(redirect).find_first_of("/\\") != std::string_view::npos;
}

bool MayChange(std::string_view line) {
  return line.find('>') != std::string_view::npos || Contains(line, "DEL") || Contains(line, "ERA") ||
         Contains(line, "REN");
}

// Every entry of the fixture's top level: its kind and, for a file, its bytes.
struct Item {
  char kind;  // 'f' regular file, 'd' directory, 'l' link
  std::string bytes;
  bool operator==(const Item&) const = default;
};
using Snapshot = std::map<std::string, Item>;

Snapshot Take() {
  Snapshot shot;
  for (const auto& e : fs::directory_iterator(Work())) {
    Item item{e.is_symlink() ? 'l' : e.is_directory() ? 'd' : 'f', {}};
    if (item.kind == 'f') item.bytes = fz::fuzzing::ScratchDir::Read(e.path());
    shot[e.path().filename().string()] = item;
  }
  return shot;
}

bool SameSnapshot(const Snapshot& a, const Snapshot& b) { return a == b; }

// The entry a name without wildcards means: exactly that name, else the first
// in byte order that matches it ignoring case.
std::optional<std::string> Meant(const Snapshot& shot, std::string_view name) {
  if (shot.count(std::string(name))) return std::string(name);
  for (const auto& [entry, item] : shot)
    if (fz::EqualIgnoringAsciiCase(entry, name)) return entry;
  return std::nullopt;
}

// Nothing appears or changes; what goes are regular files the name selects.
void CheckDelete(std::string_view name, const Snapshot& before, const Snapshot& after) {
  const bool wild = name.find_first_of("*?") != std::string_view::npos;
  std::optional<std::string> meant = wild ? std::nullopt : Meant(before, name);
  for (const auto& [entry, item] : after) {
    FZ_FUZZ_CHECK(before.count(entry) && before.at(entry) == item);
  }
  for (const auto& [entry, item] : before) {
    bool selected = item.kind == 'f' &&
                    (wild ? Matches(name, entry) && (entry[0] != '.' || name[0] == '.') : meant == entry);
    // Selected files go, and nothing else does.
    FZ_FUZZ_CHECK(after.count(entry) != selected);
  }
}

// Either nothing changes, or the one regular file the source means now goes
// by the target, which was no entry before; nothing else changes.
void CheckRename(std::string_view args, const Snapshot& before, const Snapshot& after) {
  if (before == after) return;
  std::size_t blank = args.rfind(' ');
  FZ_FUZZ_CHECK(blank != std::string_view::npos);
  std::string source(args.substr(0, blank)), target(args.substr(blank + 1));
  std::optional<std::string> meant = Meant(before, source);
  FZ_FUZZ_CHECK(meant && before.at(*meant).kind == 'f');
  FZ_FUZZ_CHECK(!before.count(target) && after.count(target) && !after.count(*meant));
  FZ_FUZZ_CHECK(after.at(target) == before.at(*meant));
  Snapshot expected = before;
  expected.erase(*meant);
  expected[target] = before.at(*meant);
  FZ_FUZZ_CHECK(after == expected);
}

struct Streams {
  int directory = -1, out = -1, err = -1;
};

Streams& Open() {
  static Streams s = [] {
    MakeFixture();
    return Streams{open(Work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                   memfd_create("out", MFD_CLOEXEC), memfd_create("err", MFD_CLOEXEC)};
  }();
  return s;
}

void CheckSplit(std::string_view line) {
  fzcmd::SplitLine split = fzcmd::Split(line);
  if (split.target.empty()) {
    FZ_FUZZ_CHECK(split.body == line && !split.append);
    return;
  }
  FZ_FUZZ_CHECK(split.target.find_first_of(" >") == std::string_view::npos);
  std::string again(split.body);
  again += split.append ? ">>" : ">";
  again += split.target;
  FZ_FUZZ_CHECK(again == line);
  // The redirection is the line's very end: the body does not end in ">".
  FZ_FUZZ_CHECK(split.append || split.body.empty() || split.body.back() != '>');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Streams& s = Open();
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  fzcmd::Context context;
  context.directory = s.directory;
  context.out = s.out;
  context.err = s.err;

  switch (data[0] % 5) {
    case 0: {
      CheckSplit(rest);
      if (MayChangeOutside(rest)) return 0;
      fzcmd::Status status = fzcmd::RunLine(rest, context);
      std::string out = Contents(s.out), err = Contents(s.err);
      CheckMessages(err);
      // Only a listing writes to standard output, and never when redirected.
      ListedNames(out);
      if (!fzcmd::Split(rest).target.empty()) FZ_FUZZ_CHECK(out.empty());
      if (status == fzcmd::Status::Failed) FZ_FUZZ_CHECK(!err.empty());
      if (MayChange(rest)) MakeFixture();
      break;
    }
    case 1: {
      // A pattern of this directory, as a list line reaches the listing.
      if (rest.find_first_of("/\\>") != std::string::npos || rest.find('\0') != std::string::npos) return 0;
      std::string line = "DIR /B " + rest;
      FZ_FUZZ_CHECK(fzcmd::Split(line).target.empty());
      fzcmd::Status status = fzcmd::RunLine(line, context);
      std::string out = Contents(s.out), err = Contents(s.err);
      CheckMessages(err);
      {
        // A host that takes the bytes itself (the tool running the commands
        // in its own process) gets the same ones, and the descriptors none.
        std::string shownOut, shownErr;
        fzcmd::Context host = context;
        host.showOut = [&](std::string_view bytes) { shownOut += bytes; };
        host.showErr = [&](std::string_view bytes) { shownErr += bytes; };
        FZ_FUZZ_CHECK(fzcmd::RunLine(line, host) == status);
        FZ_FUZZ_CHECK(shownOut == out && shownErr == err);
        FZ_FUZZ_CHECK(Contents(s.out).empty() && Contents(s.err).empty());
      }
      std::vector<std::string> listed = ListedNames(out);
      std::string_view pattern = rest;
      while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
      while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
      std::vector<std::string> expected;
      if (rest.empty()) pattern = "*";
      if (!pattern.empty()) {
        bool wild = pattern.find_first_of("*?") != std::string_view::npos;
        for (const std::string& f : RegularFiles()) {
          if (f[0] == '.' && pattern[0] != '.') continue;
          if (wild ? Matches(pattern, f) : fz::EqualIgnoringAsciiCase(pattern, f)) expected.push_back(f);
        }
      }
      std::sort(expected.begin(), expected.end());
      FZ_FUZZ_CHECK(listed == expected);
      FZ_FUZZ_CHECK((status == fzcmd::Status::Ok) == !expected.empty());

      // Appended to a file instead, which exists while the listing runs.
      const std::string target = Work() + "/OUT.DIR";
      fz::fuzzing::ScratchDir::Write(target, "old\r\n");
      bool listsTarget = !pattern.empty() && (pattern.find_first_of("*?") != std::string_view::npos
                                                  ? Matches(pattern, "OUT.DIR")
                                                  : fz::EqualIgnoringAsciiCase(pattern, "OUT.DIR"));
      if (listsTarget) expected.insert(std::upper_bound(expected.begin(), expected.end(), "OUT.DIR"), "OUT.DIR");
      fzcmd::RunLine(line + ">>OUT.DIR", context);
      FZ_FUZZ_CHECK(Contents(s.out).empty());
      CheckMessages(Contents(s.err));
      std::string appended = fz::fuzzing::ScratchDir::Read(target);
      FZ_FUZZ_CHECK(appended.rfind("old\r\n", 0) == 0);
      FZ_FUZZ_CHECK(ListedNames(appended.substr(5)) == expected);
      unlink(target.c_str());
      break;
    }
    case 2: {
      std::size_t zero = rest.find('\0');
      if (zero == std::string::npos) return 0;
      std::string_view pattern = std::string_view(rest).substr(0, zero);
      std::string_view name = std::string_view(rest).substr(zero + 1);
      if (pattern.size() > 200 || name.size() > 200) return 0;
      FZ_FUZZ_CHECK(fzcmd::MatchesPattern(pattern, name) == Matches(pattern, name));
      break;
    }
    case 3:
    case 4: {
      if (rest.find_first_of("/\\>") != std::string::npos || rest.find('\0') != std::string::npos) return 0;
      const bool del = data[0] % 5 == 3;
      const Snapshot before = Take();
      fzcmd::Status status = fzcmd::RunLine((del ? "DEL " : "REN ") + rest, context);
      CheckMessages(Contents(s.err));
      FZ_FUZZ_CHECK(Contents(s.out).empty());
      const Snapshot after = Take();
      if (del)
        CheckDelete(rest, before, after);
      else
        CheckRename(rest, before, after);
      if (status == fzcmd::Status::Ok) FZ_FUZZ_CHECK(!SameSnapshot(before, after));
      MakeFixture();
      break;
    }
  }
  return 0;
}
