// One RunShellCommand of the bundled commands (in this process, or in the
// child that COMSPEC names), as the tool runs one for every file it tags (the
// holding file's delete) and one for every line of its list (the listing).
// Wall time: a child's work is not this process's CPU time.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.h"
#include "runtime/held_file.h"
#include "runtime/shell.h"
#include "tool/facts.h"
#include "tests/support/service_resets.h"

namespace {

namespace fs = std::filesystem;

// A scratch directory made current, with the interpreter's messages sent
// to /dev/null so they do not mix with the figures.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "fzbench.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
      std::ofstream(path_ / name) << "x";
    std::ofstream(path_ / fz::kWorkListName, std::ios::binary) << "\r\n";
    savedCwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    savedErr_ = fcntl(2, F_DUPFD_CLOEXEC, 10);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 2);
    close(null);
    if (chdir(path_.c_str()) != 0) std::abort();
  }
  ~Scratch() {
    if (fchdir(savedCwd_) != 0) std::abort();
    dup2(savedErr_, 2);
    close(savedErr_);
    close(savedCwd_);
    fs::remove_all(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int savedCwd_ = -1;
  int savedErr_ = -1;
};

void Run(benchmark::State& state, std::string_view command) {
  fz::ResetServices();
  Scratch scratch;
  fz::Text line(command);
  int sinceEmptied = 0;
  for (auto _ : state) {
    try {
      fz::RunShellCommand(line);
    } catch (const fz::RunEnd&) {
      state.SkipWithError("the interpreter could not be started");
      break;
    }
    if (++sinceEmptied == 1000) {  // keep the work list small
      state.PauseTiming();
      std::ofstream(scratch.path() / fz::kWorkListName, std::ios::binary | std::ios::trunc) << "\r\n";
      sinceEmptied = 0;
      state.ResumeTiming();
    }
  }
}

void BM_DelOfMissingFile(benchmark::State& state) { Run(state, fz::kDeleteHolding); }
void BM_SmallListing(benchmark::State& state) {
  Run(state, std::string(fz::kListCommand) + "*.txt" + std::string(fz::kAppendToWorkList));
}

// One line of a list that names every file of a large directory, as the
// tool runs it: the listing of one name appended to the held work list, then
// the work list looked at. The names come in list order, not the index's.
void BM_ListLineOfOneName(benchmark::State& state) {
  fz::ResetServices();
  Scratch scratch;
  const int files = static_cast<int>(state.range(0));
  for (int i = 1; i <= files; ++i) std::ofstream(scratch.path() / ("f" + std::to_string(i) + ".nc")) << "x";
  // Text values live in a small room of their own: one at a time, as the
  // tool makes them.
  std::vector<std::string> lines;
  for (int i = 1; i <= files; ++i)
    lines.push_back(std::string(fz::kListCommand) + "f" + std::to_string(i) + ".nc" +
                    std::string(fz::kAppendToWorkList));
  try {
    fz::HoldFile((scratch.path() / fz::kWorkListName).string(), fz::kWorkListName, "\r\n");
  } catch (const fz::RunEnd&) {
    state.SkipWithError("the work list could not be held");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    try {
      fz::RunShellCommand(fz::Text(lines[next]));
      fz::CheckHeldFile();
    } catch (const fz::RunEnd&) {
      state.SkipWithError("the listing failed");
      break;
    }
    if (++next == lines.size()) next = 0;
  }
  fz::EndListings();
  fz::ReleaseHeldFile();
}

BENCHMARK(BM_DelOfMissingFile)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_SmallListing)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListLineOfOneName)->Arg(20'000)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
