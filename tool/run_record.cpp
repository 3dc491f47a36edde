// The run's own directory and its record: what lets a run stopped at any
// instant be finished, not done again, by the next run in that directory.
//
// On disk, inside the current directory (the same file system, so names move
// between the two in one step):
//   .fenzulik-run/LIST       the work list as this run walks it, saved once
//   .fenzulik-run/RECORD.n   where the walk stands: every line before
//                            `resume` is done; of the batch after it, which
//                            copy each file is to get
//   .fenzulik-run/1, 2, ...  the batch's copies, and former contents moved
//                            aside until the flush that makes their exchange
//                            durable
// A record is written whole under another name, made durable, then renamed:
// a name RECORD.n is only ever a whole record, so one that is not whole was
// cut or planted by someone else and is refused, never trusted.
#include <endian.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/channels.h"
#include "runtime/console.h"
#include "runtime/copy_channels.h"
#include "runtime/directory.h"
#include "runtime/error.h"
#include "runtime/file_names.h"
#include "runtime/held_file.h"
#include "runtime/run_files.h"
#include "tool/facts.h"
#include "tool/tool.h"

namespace fz {

namespace {

constexpr std::string_view kRecordPrefix = "RECORD.";
constexpr std::string_view kWritingPrefix = "WRITING.";
constexpr std::string_view kListName = "LIST";
constexpr std::string_view kRecordHeader = "fenzulik run record 2\n";
// An earlier run's: its first pages' checksums are byte-wise ones.
constexpr std::string_view kBytewiseRecordHeader = "fenzulik run record 1\n";
constexpr std::string_view kListHeader = "fenzulik work list 1\n";
// Nothing the tool writes comes near this; a larger file there is not ours.
constexpr std::uint64_t kRecordAtMost = 1 << 30;
// The part of a copy whose checksum tells it where inode numbers do not.
constexpr std::uint64_t kHeadBytes = 4096;

using Stretches = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct RunState {
  std::string directory, holding;
  bool made = false;     // the directory is there
  bool resumed = false;  // set up by FinishInterruptedRun for the walk to come
  std::uint64_t names = 0;
  std::uint64_t generation = 0;  // of the record on disk; 0: none yet
  bool listSaved = false;
  std::string listText;  // LIST's bytes until saved
  std::uint64_t listChecksum = 0;
  FileFacts expected;
  std::vector<std::string> toRemove;
  std::vector<InFlight> batch;
  std::vector<InFlight> carried;  // an interrupted run's done files, for the first batch
  std::vector<int> copies;        // the batch's copies' channels, set aside
  std::uint64_t copyBytes = 0;
  std::uint64_t batchStart = 0;
  bool durable = false;
  bool namesInOrder = false;  // asked at the run's start
  std::optional<std::vector<std::string>> newCopyAttributes;
  std::string kept;  // the holding file, in the run's directory until the batch ends
  FileFacts keptFacts;
};
RunState gRun;

std::string In(std::string_view name) { return gRun.directory + "/" + std::string(name); }

std::string Hex(std::uint64_t value) {
  char digits[16];
  for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 15];
  return std::string(digits, 16);
}

std::string HexBytes(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

[[noreturn]] void Refuse(std::string_view why) {
  PrintText(Text(kRunDirectoryRefused) + Text(why));
  RaiseRunError(RunError::PathFileAccessError);
}

void RefuseUnlessOwn(OwnDirectory what) {
  switch (what) {
    case OwnDirectory::Missing:
    case OwnDirectory::Own:
      return;
    case OwnDirectory::NotADirectory:
      Refuse(refused::kNotADirectory);
    case OwnDirectory::OtherOwner:
      Refuse(refused::kOtherOwner);
    case OwnDirectory::OthersMayWrite:
      Refuse(refused::kOthersMayWrite);
  }
}

// Reads what the tool wrote: whole lines of words, each checked as it is
// taken; any other byte makes the whole text untrusted.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool Line(std::string_view expected) {
    if (!text_.substr(at_).starts_with(expected)) return false;
    at_ += expected.size();
    return true;
  }
  // "word value...\n": the values as numbers, decimal or (hex) 16 digits.
  bool Word(std::string_view word) {
    std::string_view rest = text_.substr(at_);
    if (!rest.starts_with(word) || rest.size() <= word.size() || rest[word.size()] != ' ') return false;
    at_ += word.size() + 1;
    return true;
  }
  bool Number(std::uint64_t& value, char end) { return Take(value, end, 10); }
  bool Hex(std::uint64_t& value, char end) {
    std::size_t from = at_;
    return Take(value, end, 16) && at_ - from == 17;
  }
  bool HexBytes(std::string& value, char end) {
    std::size_t stop = text_.find(end, at_);
    if (stop == std::string_view::npos || (stop - at_) % 2) return false;
    value.clear();
    for (std::size_t i = at_; i < stop; i += 2) {
      unsigned byte = 0;
      auto [p, e] = std::from_chars(text_.data() + i, text_.data() + i + 2, byte, 16);
      if (e != std::errc() || p != text_.data() + i + 2) return false;
      value += static_cast<char>(byte);
    }
    at_ = stop + 1;
    return true;
  }
  bool Bytes(std::uint64_t count, std::string_view& out) {
    if (text_.size() - at_ < count) return false;
    out = text_.substr(at_, count);
    at_ += count;
    return true;
  }
  // The closing line: the checksum of everything before it, and nothing after.
  bool End() {
    std::size_t before = at_;
    std::uint64_t sum = 0;
    return Word("end") && Hex(sum, '\n') && at_ == text_.size() && sum == Checksum(text_.substr(0, before));
  }
  bool Starts(std::string_view word) const { return text_.substr(at_).starts_with(word); }

 private:
  bool Take(std::uint64_t& value, char end, int base) {
    const char* first = text_.data() + at_;
    const char* last = text_.data() + text_.size();
    auto [p, e] = std::from_chars(first, last, value, base);
    if (e != std::errc() || p == first || p == last || *p != end ||
        (base == 10 && *first == '0' && p - first > 1))
      return false;
    at_ = static_cast<std::size_t>(p - text_.data()) + 1;
    return true;
  }
  std::string_view text_;
  std::size_t at_ = 0;
};

struct SavedList {
  std::string listName;
  std::uint64_t listHash = 0;
  Stretches elsewhere;
  std::string_view bytes;
};

std::optional<SavedList> ParseList(std::string_view text) {
  Reader r(text);
  SavedList saved;
  std::uint64_t length = 0;
  if (!r.Line(kListHeader) || !r.Word("list") || !r.HexBytes(saved.listName, ' ') ||
      !r.Hex(saved.listHash, '\n'))
    return std::nullopt;
  while (r.Starts("elsewhere ")) {
    std::uint64_t b = 0, e = 0;
    if (!r.Word("elsewhere") || !r.Number(b, ' ') || !r.Number(e, '\n') || e <= b) return std::nullopt;
    saved.elsewhere.emplace_back(b, e);
  }
  if (!r.Word("length") || !r.Number(length, '\n') || !r.Bytes(length, saved.bytes) || !r.End())
    return std::nullopt;
  return saved;
}

struct Record {
  std::uint64_t listChecksum = 0;
  std::uint64_t resumeAt = 0;
  std::vector<InFlight> files;
  bool bytewisePages = false;
};

std::optional<Record> ParseRecord(std::string_view text) {
  Reader r(text);
  Record record;
  record.bytewisePages = r.Line(kBytewiseRecordHeader);
  if (!(record.bytewisePages || r.Line(kRecordHeader)) || !r.Word("worklist") ||
      !r.Hex(record.listChecksum, '\n') || !r.Word("resume") || !r.Number(record.resumeAt, '\n'))
    return std::nullopt;
  while (r.Starts("file ")) {
    InFlight f;
    if (!r.Word("file") || !r.Number(f.offset, ' ') || !r.Number(f.inode, ' ') || !r.Number(f.size, ' ') ||
        !r.Hex(f.head, '\n') || f.offset < record.resumeAt)
      return std::nullopt;
    record.files.push_back(f);
  }
  if (!r.End()) return std::nullopt;
  return record;
}

std::string Closed(std::string text) {
  const std::string end = "end " + Hex(Checksum(text)) + "\n";
  text += end;
  return text;
}

std::string RecordText() {
  std::string text(kRecordHeader);
  text += "worklist " + Hex(gRun.listChecksum) + "\n";
  text += "resume " + std::to_string(gRun.batchStart) + "\n";
  for (const InFlight& f : gRun.batch)
    text += "file " + std::to_string(f.offset) + " " + std::to_string(f.inode) + " " +
            std::to_string(f.size) + " " + Hex(f.head) + "\n";
  return Closed(std::move(text));
}

// A new file of the run's directory under a name that only ever holds a whole
// one: written under another name first, renamed once it is durable. Its
// channel is set aside for the batch's flush.
constexpr std::int16_t kRecordChannel = 3;
int WriteWhole(std::string_view name, const std::string& text) {
  std::string writing = In(std::string(kWritingPrefix) + std::string(name));
  RemoveEntry(writing);
  std::optional<int> aside = WriteNewFileSetAside(writing, text, kRecordChannel);
  if (!aside) Refuse(refused::kNotADirectory);
  return *aside;
}

std::optional<std::uint64_t> RecordNumber(std::string_view name) {
  if (!name.starts_with(kRecordPrefix)) return std::nullopt;
  std::string_view digits = name.substr(kRecordPrefix.size());
  std::uint64_t n = 0;
  auto [p, e] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (e != std::errc() || p != digits.data() + digits.size() || digits.empty() || n == 0) return std::nullopt;
  return n;
}

void MakeDirectoryOnce() {
  if (gRun.made) return;
  // Only another process's files kept from an earlier run may be there: an
  // own directory is taken as it is, anything else refused.
  if (!MakeOwnDirectory(gRun.directory)) {
    OwnDirectory what = LookAtOwnDirectory(gRun.directory);
    RefuseUnlessOwn(what);
    if (what != OwnDirectory::Own) Refuse(refused::kNotADirectory);
  }
  gRun.made = true;
}

// Whether the listed file is the copy the record says it was to get: by its
// inode number where the file system keeps them, else (or where the number
// does not tell: a tree copied or restored since) by its size and first
// page. A file not yet tagged is 3 bytes shorter than its copy.
bool Done(const InFlight& f, std::string_view workList, bool unixFacts, bool bytewisePages) {
  if (f.offset >= workList.size()) return false;
  std::string_view line = workList.substr(f.offset);
  line = line.substr(0, line.find('\r'));
  std::optional<Found> file = FileOfCurrentDirectory(Text(line));
  if (!file) return false;
  if (unixFacts && file->facts.inode == f.inode) return true;
  if (file->facts.size != f.size) return false;
  std::optional<std::string> head = ReadFileStart(file->path, kHeadBytes);
  return head && (bytewisePages ? Checksum(*head) : PageChecksum(*head)) == f.head;
}

std::uint64_t NamesIn(std::string_view bytes) {
  std::uint64_t names = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\r', at);
    if (end == std::string_view::npos) end = bytes.size();
    if (end > at) ++names;
    at = end + 1;
    if (at < bytes.size() && bytes[at] == '\n') ++at;
  }
  return names;
}

}  // namespace

std::uint64_t Checksum(std::string_view bytes, std::uint64_t from) {
  for (unsigned char b : bytes) from = (from ^ b) * 0x100000001b3ULL;
  return from;
}

std::uint64_t PageChecksum(std::string_view bytes) {
  constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
  auto mix = [](std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * kOdd;
    return h ^ (h >> 29);
  };
  std::uint64_t h = mix(0xcbf29ce484222325ULL, bytes.size());
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    h = mix(h, le64toh(word));
  }
  std::uint64_t last = 0;
  std::memcpy(&last, bytes.data() + at, bytes.size() - at);
  return mix(h, le64toh(last));
}

void BeginRun() {
  std::optional<std::string> directory = CurrentDirectoryEntry(kRunDirectoryName);
  std::optional<std::string> holding = CurrentDirectoryEntry(kHoldingName);
  if (!directory || !holding) RaiseRunError(RunError::PathNotFound);
  if (!gRun.resumed) {
    RunState fresh;
    fresh.listText = std::move(gRun.listText);
    fresh.listChecksum = gRun.listChecksum;
    gRun = std::move(fresh);
  }
  gRun.directory = *directory;
  gRun.holding = *holding;
  gRun.expected = NameFacts(gRun.holding);
  gRun.namesInOrder = CurrentDirectoryKeepsNamesInOrder();
  gRun.toRemove.clear();
  gRun.batch = std::move(gRun.carried);
  gRun.carried.clear();
  gRun.durable = false;
}

std::string NewRunName() {
  MakeDirectoryOnce();
  return In(std::to_string(++gRun.names));
}

void RemoveAfterFlush(const std::string& fullName) { gRun.toRemove.push_back(fullName); }

namespace {

bool IsKept(std::string_view name) { return name.starts_with(kKeptPrefix); }

// Removes the run directory's names (its records first, so that nothing left
// says a run is unfinished), all but another process's kept files and what
// `keep` names; the directory too once nothing stays.
void ClearRunDirectory(std::vector<std::string> names, std::initializer_list<std::string_view> keep = {}) {
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& n) { return std::string_view(n).starts_with(kRecordPrefix); });
  bool stays = false;
  for (const std::string& name : names)
    if (IsKept(name) || std::find(keep.begin(), keep.end(), name) != keep.end())
      stays = true;
    else
      RemoveEntry(In(name));
  if (!stays) RemoveOwnDirectory(gRun.directory);
}

}  // namespace

std::string KeepTheirs(const std::string& fullName) {
  for (std::uint64_t n = 1;; ++n) {
    std::string name = std::string(kKeptPrefix) + std::to_string(n);
    if (MoveEntry(fullName, In(name)) != MoveOutcome::TargetThere) return name;
  }
}

void NoteInFlight(const InFlight& file, int copy) {
  gRun.batch.push_back(file);
  gRun.copies.push_back(copy);
  gRun.copyBytes += file.size;
}

namespace {

// Channels set aside for a flush that never came (no file of the batch got
// to its exchange).
void CloseCopies() {
  for (int copy : gRun.copies) CloseChannelSetAside(copy);
  gRun.copies.clear();
  gRun.copyBytes = 0;
}

}  // namespace

FileFacts& HoldingExpected() { return gRun.expected; }
std::optional<std::vector<std::string>>& NewCopyAttributes() { return gRun.newCopyAttributes; }
const std::string& HoldingPath() { return gRun.holding; }

void SaveWorkListFacts(const Stretches& elsewhere, std::uint64_t wholeLength, std::uint64_t listHash) {
  const ChannelNameCheck& list = ListFileCheck();
  std::string text(kListHeader);
  text += "list " + HexBytes(list.fullName) + " " + Hex(listHash) + "\n";
  for (auto [b, e] : elsewhere) text += "elsewhere " + std::to_string(b) + " " + std::to_string(e) + "\n";
  text += "length " + std::to_string(wholeLength) + "\n";
  // Room for the work list and the end line at once: a long list is in
  // memory once, never copied.
  text.reserve(text.size() + wholeLength + 32);
  ReadHeldFile(wholeLength, text);
  gRun.listText = Closed(std::move(text));
  gRun.listChecksum = Checksum(gRun.listText);
}

void MakeBatchDurable() {
  if (gRun.durable) return;
  gRun.durable = true;
  MakeDirectoryOnce();
  const std::uint64_t next = gRun.generation + 1;
  // The copies' data and the record's (the work list's too, the first time)
  // on stable storage before the names that make them count; all their
  // flushes asked for at once, so that they share the system's and wait for
  // no other process's data.
  std::vector<int> flush = std::move(gRun.copies);
  gRun.copies.clear();
  if (!gRun.listSaved) flush.push_back(WriteWhole(kListName, gRun.listText));
  const std::string number = std::to_string(next);
  flush.push_back(WriteWhole(number, RecordText()));
  SyncAndCloseChannelsSetAside(flush, gRun.copyBytes + gRun.listText.size());
  gRun.copyBytes = 0;
  if (!gRun.listSaved) {
    MoveEntry(In(std::string(kWritingPrefix) + std::string(kListName)), In(kListName));
    gRun.listSaved = true;
    std::string().swap(gRun.listText);
  }
  MoveEntry(In(std::string(kWritingPrefix) + number), In(std::string(kRecordPrefix) + number));
  // Where names reach the disk in the order they change, any exchange found
  // there after a crash has the record's name before it.
  if (!gRun.namesInOrder) SyncDirectoryOf(gRun.directory);
  if (gRun.generation > 0) RemoveEntry(In(std::string(kRecordPrefix) + std::to_string(gRun.generation)));
  gRun.generation = next;
}

void KeepAsHolding(const std::string& former, const FileFacts& facts) {
  if (!gRun.kept.empty()) RemoveAfterFlush(gRun.kept);
  gRun.kept = former;
  gRun.keptFacts = facts;
}

bool TakeKeptHolding() {
  if (gRun.kept.empty()) return false;
  RemoveAfterFlush(gRun.kept);
  gRun.kept.clear();
  return true;
}

// The batch's last former content under the holding name, never over
// another process's file there.
void KeptToHolding() {
  if (gRun.kept.empty()) return;
  switch (MoveEntry(gRun.kept, gRun.holding)) {
    case MoveOutcome::Moved:
      gRun.expected = gRun.keptFacts;
      break;
    case MoveOutcome::TargetThere:
      RemoveAfterFlush(gRun.kept);
      PrintText(kHoldingKept);
      break;
    case MoveOutcome::Missing:
      break;
  }
  gRun.kept.clear();
}

void EndBatch(std::uint64_t next) {
  KeptToHolding();
  CloseCopies();
  if (!gRun.toRemove.empty() || gRun.durable) {
    // The exchanges durable before what they freed is removed; where names
    // reach the disk in order, a removal found there implies them.
    if (!gRun.namesInOrder) SyncCurrentDirectory();
    for (const std::string& name : gRun.toRemove) RemoveEntry(name);
  }
  gRun.toRemove.clear();
  gRun.batch.clear();
  gRun.durable = false;
  gRun.batchStart = next;
}

void EndRun() {
  // The last exchanges durable before the run says it is done.
  if (gRun.made || gRun.namesInOrder) SyncCurrentDirectory();
  if (gRun.made) {
    ClearRunDirectory(DirectoryNames(gRun.directory));
  }
  RunState fresh;
  gRun = std::move(fresh);
}

bool FinishInterruptedRun(const std::string& workList, Resume& resume, Stretches& elsewhere,
                          std::uint64_t& wholeLength) {
  gRun = RunState{};
  std::optional<std::string> directory = CurrentDirectoryEntry(kRunDirectoryName);
  if (!directory) return false;
  gRun.directory = *directory;
  OwnDirectory what = LookAtOwnDirectory(gRun.directory);
  if (what == OwnDirectory::Missing) return false;
  RefuseUnlessOwn(what);

  std::vector<std::string> names = DirectoryNames(gRun.directory);
  std::uint64_t last = 0;
  for (const std::string& name : names)
    if (std::optional<std::uint64_t> n = RecordNumber(name)) last = std::max(last, *n);
  if (last == 0) {
    // Stopped before its first exchange: nothing of it counts.
    ClearRunDirectory(names);
    return false;
  }
  const std::string recordName = std::string(kRecordPrefix) + std::to_string(last);
  const bool unixFacts = CurrentDirectoryKeepsUnixFacts();
  auto ours = [&](const std::string& fullName) {
    FileFacts facts = NameFacts(fullName);
    return facts.exists() && facts.regular && (!unixFacts || facts.owner == NameFacts(gRun.directory).owner);
  };
  std::optional<std::string> recordText, listText;
  if (ours(In(recordName))) recordText = ReadWholeFile(In(recordName), kRecordAtMost);
  if (ours(In(kListName))) listText = ReadWholeFile(In(kListName), kRecordAtMost);
  std::optional<Record> record = recordText ? ParseRecord(*recordText) : std::nullopt;
  std::optional<SavedList> saved = listText ? ParseList(*listText) : std::nullopt;
  if (!record || !saved || record->listChecksum != Checksum(*listText) ||
      record->resumeAt > saved->bytes.size())
    Refuse(refused::kBadRecord);

  // The done ones stay in the record of the batch that takes over theirs: a
  // stop in that batch must find them done again.
  for (const InFlight& f : record->files)
    if (Done(f, saved->bytes, unixFacts, record->bytewisePages)) {
      resume.done.push_back(f.offset);
      gRun.carried.push_back(f);
    }
  std::sort(resume.done.begin(), resume.done.end());
  resume.resumeAt = record->resumeAt;

  // The work list is that run's again, as it was walked.
  HoldWorkList(workList, saved->bytes);
  elsewhere = saved->elsewhere;
  wholeLength = saved->bytes.size();

  const ChannelNameCheck& list = ListFileCheck();
  bool sameList = list.error == RunError::None && list.fullName == saved->listName &&
                  ListFileChecksum() == std::optional<std::uint64_t>(saved->listHash);
  if (!sameList) PrintText(kOtherList);
  const std::uint64_t doneNames = NamesIn(saved->bytes.substr(0, record->resumeAt)) + resume.done.size();
  const std::uint64_t leftNames = NamesIn(saved->bytes.substr(record->resumeAt)) - resume.done.size();
  PrintText(Text(kFinishing) +
            Text(std::to_string(doneNames) + " done, " + std::to_string(leftNames) + " left"));

  // What was decided is on disk before anything it frees is removed.
  SyncCurrentDirectory();
  ClearRunDirectory(names, {recordName, kListName});
  gRun.made = true;
  gRun.resumed = true;
  gRun.generation = last;
  gRun.listSaved = true;
  gRun.listChecksum = record->listChecksum;
  gRun.batchStart = record->resumeAt;
  return true;
}

}  // namespace fz
