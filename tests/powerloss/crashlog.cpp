// fz_crashlog [--block SIZE] states LOG SUBSETS SEED
//   One line per crash state of the device history in LOG: a label, the
//   number of writes that reached the disk in order, then any later writes
//   that reached it out of order. The states: every flush (each write before
//   it), and within the writes between two flushes every prefix and SUBSETS
//   random subsets (a disk may keep any of them, in any order).
// fz_crashlog [--block SIZE] apply LOG IMAGE COUNT [INDEX...]
//   Applies to IMAGE the first COUNT writes of LOG, then the writes INDEX.
// "Writes" counts written and zeroed ranges alike, from 0. With --block, each
// write is taken as its pieces of SIZE bytes (a disk need not keep a long
// write whole); both commands must be given the same.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "write_log.h"

namespace {

struct Record {
  powerloss::RecordKind kind;
  std::uint64_t offset;
  std::uint64_t length;
  long data_at;  // where its data starts in the log
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "fz_crashlog: %s\n", what.c_str());
  std::exit(1);
}

std::vector<Record> ReadLog(std::FILE* log) {
  std::vector<Record> records;
  powerloss::RecordHead head;
  while (std::fread(&head, sizeof head, 1, log) == 1) {
    auto kind = static_cast<powerloss::RecordKind>(head.kind);
    if (kind != powerloss::RecordKind::Write && kind != powerloss::RecordKind::Zero &&
        kind != powerloss::RecordKind::Flush)
      Fail("bad record in the log");
    records.push_back({kind, head.offset, head.length, std::ftell(log)});
    if (kind == powerloss::RecordKind::Write && std::fseek(log, static_cast<long>(head.length), SEEK_CUR) != 0)
      Fail("log cut short");
  }
  if (std::ferror(log)) Fail("cannot read the log");
  return records;
}

// The writes alone, in order, and how many of them come before each flush.
struct History {
  std::vector<Record> writes;
  std::vector<std::size_t> flushes;
};

History Split(const std::vector<Record>& records, std::uint64_t block) {
  History h;
  for (const Record& r : records) {
    if (r.kind == powerloss::RecordKind::Flush) {
      h.flushes.push_back(h.writes.size());
    } else if (block == 0 || r.kind != powerloss::RecordKind::Write) {
      h.writes.push_back(r);
    } else {
      for (std::uint64_t at = 0; at < r.length; at += block)
        h.writes.push_back({r.kind, r.offset + at, std::min(block, r.length - at), r.data_at + static_cast<long>(at)});
    }
  }
  return h;
}

void PrintStates(const History& h, int subsets, unsigned seed) {
  std::mt19937 random(seed);
  std::set<std::size_t> printed;  // in-order states already given, by count
  auto in_order = [&](const std::string& label, std::size_t count) {
    if (printed.insert(count).second) std::printf("%s %zu\n", label.c_str(), count);
  };
  in_order("start", 0);
  std::size_t from = 0;
  std::vector<std::size_t> bounds = h.flushes;
  bounds.push_back(h.writes.size());  // what came after the last flush
  for (std::size_t f = 0; f < bounds.size(); ++f) {
    std::size_t to = bounds[f];
    std::size_t n = to - from;
    for (std::size_t k = 1; k < n; ++k) in_order("flush" + std::to_string(f) + "-prefix" + std::to_string(k), from + k);
    if (f < h.flushes.size())
      in_order("flush" + std::to_string(f), to);
    else
      in_order("end", to);
    // A subset that is a prefix is already among the states.
    std::set<std::vector<std::size_t>> seen;
    for (int s = 0; n >= 2 && s < subsets; ++s) {
      std::vector<std::size_t> chosen;
      for (std::size_t i = from; i < to; ++i)
        if (random() & 1) chosen.push_back(i);
      std::size_t prefix = 0;
      while (prefix < chosen.size() && chosen[prefix] == from + prefix) ++prefix;
      if (prefix == chosen.size() || !seen.insert(chosen).second) continue;
      std::printf("flush%zu-subset%d %zu", f, s, from + prefix);
      for (std::size_t i = prefix; i < chosen.size(); ++i) std::printf(" %zu", chosen[i]);
      std::printf("\n");
    }
    from = to;
  }
}

void Apply(std::FILE* log, const History& h, const std::string& image, const std::vector<std::size_t>& picked) {
  int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) Fail(image + ": " + std::strerror(errno));
  std::vector<char> data;
  for (std::size_t index : picked) {
    if (index >= h.writes.size()) Fail("no write " + std::to_string(index) + " in the log");
    const Record& r = h.writes[index];
    if (r.kind == powerloss::RecordKind::Zero) {
      if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(r.offset),
                      static_cast<off_t>(r.length)) != 0)
        Fail(image + ": " + std::strerror(errno));
      continue;
    }
    data.resize(r.length);
    if (std::fseek(log, r.data_at, SEEK_SET) != 0 || std::fread(data.data(), 1, r.length, log) != r.length)
      Fail("log cut short");
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(r.offset + done));
      if (n < 0) Fail(image + ": " + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
  }
  if (::close(fd) != 0) Fail(image + ": " + std::strerror(errno));
}

std::size_t Number(const char* text) {
  char* end;
  errno = 0;
  unsigned long long n = std::strtoull(text, &end, 10);
  if (errno || *end || end == text) Fail(std::string("not a number: ") + text);
  return static_cast<std::size_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t block = 0;
  if (argc > 2 && std::string(argv[1]) == "--block") {
    block = Number(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: fz_crashlog [--block SIZE] states LOG SUBSETS SEED | apply LOG IMAGE COUNT [INDEX...]"
                 " | summary LOG\n");
    return 2;
  }
  std::string command = argv[1];
  std::FILE* log = std::fopen(argv[2], "rbe");
  if (!log) Fail(std::string(argv[2]) + ": " + std::strerror(errno));
  History h = Split(ReadLog(log), block);
  if (command == "states" && argc == 5) {
    PrintStates(h, static_cast<int>(Number(argv[3])), static_cast<unsigned>(Number(argv[4])));
  } else if (command == "apply" && argc >= 5) {
    std::vector<std::size_t> picked;
    for (std::size_t i = 0, count = Number(argv[4]); i < count; ++i) picked.push_back(i);
    for (int i = 5; i < argc; ++i) picked.push_back(Number(argv[i]));
    Apply(log, h, argv[3], picked);
  } else if (command == "summary" && argc == 3) {
    std::printf("%zu writes, %zu flushes\n", h.writes.size(), h.flushes.size());
  } else {
    Fail("unknown command or wrong arguments: " + command);
  }
  if (std::fflush(stdout) != 0) Fail("cannot write the states");
  return 0;
}
