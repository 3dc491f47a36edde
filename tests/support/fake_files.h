// Test support: a file layer that passes every call to the real one, records
// what the channels asked of it, and fails chosen calls with chosen conditions
// (as a real system would: a full disk, access denied, an I/O error...).
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "tests/support/file_failure_names.h"

namespace fz::testing {

enum class FileCall {
  Open, Create, Read, Write, Seek, Truncate, Close, Describe, SetBinaryTransfer,
  CurrentDirectory, MatchNameCase, Stat, SetPermissions, SetOwner, SyncData,
  CreateNew, Exchange, Replace, SyncDirectory, LockDirectory, HoldAgainstWriters, WriterWaiting,
  OpenHeld, EndHold, SpareHandles, ListAttributes, GetAttribute, SetAttribute, RemoveAttribute,
  WriterAnnounced, CopyRange, SyncFileSystem, MakeDirectory, RemoveDirectory, RemoveName, LinkName,
  MoveNoReplace, ListDirectory, SyncDataTogether,
};

class FakeFiles final : public FileSystem {
 public:
  struct Record {
    FileCall call;
    std::size_t size = 0;  // bytes asked of a read or write
    Access access = Access::Read;  // of an open
  };

  explicit FakeFiles(FileSystem* real = LinuxFileSystem()) : real_(real) {}

  // Which calls fail, chosen by what they are and on which file, so that a
  // call added elsewhere does not move the failure:
  //   files.Fail(FileCall::Write).On("/TEMP.TMP").Nth(2).With(FileFailure::DiskFull);
  // A call on a handle is on the path the handle was opened or created on;
  // an exchange or a replace is on both of its names.
  class Choice {
   public:
    // The file: its path ends in `pathEnd` ("/TEMP.TMP").
    Choice& On(std::string pathEnd) {
      pathEnd_ = std::move(pathEnd);
      return *this;
    }
    // From the n-th such call on that file (counting from 1).
    Choice& Nth(int n) {
      skip_ = n - 1;
      return *this;
    }
    // How many calls in a row fail (1 unless told).
    Choice& Times(int times) {
      times_ = times;
      return *this;
    }
    Choice& Always() { return Times(-1); }
    // The chosen calls fail with `failure` without reaching the real layer.
    FakeFiles& With(FileFailure failure) {
      failure_ = failure;
      return Arm();
    }
    // The chosen writes store only their first `bytes` bytes and say so; the
    // chosen copies copy only that much, as if the data ended there.
    FakeFiles& Storing(std::size_t bytes) {
      if (call_ != FileCall::Write && call_ != FileCall::CopyRange)
        throw std::logic_error("only a write or a copy stores part of its bytes");
      stored_ = bytes;
      return Arm();
    }

   private:
    friend class FakeFiles;
    Choice(FakeFiles& owner, FileCall call) : owner_(owner), call_(call) {}

    FakeFiles& Arm() {
      // The current directory is asked of no file.
      if (pathEnd_.empty() && call_ != FileCall::CurrentDirectory)
        throw std::logic_error("a failure is chosen on a file: say On(...) which");
      armed_ = true;
      return owner_;
    }
    bool Chooses(FileCall call, const std::string& path, const std::string& other) {
      if (!armed_ || call != call_ || times_ == 0) return false;
      if (call_ != FileCall::CurrentDirectory && !EndsWith(path, pathEnd_) && !EndsWith(other, pathEnd_))
        return false;
      if (seen_++ < skip_) return false;
      if (times_ > 0) --times_;
      return true;
    }

    FakeFiles& owner_;
    FileCall call_;
    std::string pathEnd_;
    int skip_ = 0;
    int times_ = 1;  // -1: every one
    int seen_ = 0;
    bool armed_ = false;
    FileFailure failure_ = FileFailure::None;
    std::optional<std::size_t> stored_;
  };
  Choice& Fail(FileCall call) { return choices_.emplace_back(Choice(*this, call)); }

  // Stands in for the current directory when not empty.
  std::string currentDirectory;
  // Handles reported as character devices (and terminals when `terminal`).
  bool describeAsCharDevice = false;
  bool describeAsTerminal = false;
  std::optional<FileHandle> standardInput;
  std::optional<FileHandle> standardOutput;
  // Stand in for whether the file system keeps owners, modes and inode
  // numbers, and for the user the process acts as, when set.
  std::optional<bool> unixFacts;
  std::optional<bool> namesInOrder;
  // Stands in for how much the system holds unsynced: as if another process
  // kept the disk busy, unless a test says otherwise.
  std::uint64_t unsyncedBytes = UINT64_MAX;
  std::optional<std::uint32_t> effectiveUser;
  // Stands in for the handles left to open, when set.
  std::optional<int> spareHandles;

  std::vector<Record> log;
  // Called before every call reaches the real layer (or fails): a test can
  // end the process there, as a crash would.
  std::function<void(FileCall)> beforeCall;

  std::size_t Count(FileCall call) const {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [&](const Record& r) { return r.call == call; }));
  }
  std::vector<std::size_t> Sizes(FileCall call) const {
    std::vector<std::size_t> out;
    for (const auto& r : log)
      if (r.call == call) out.push_back(r.size);
    return out;
  }
  std::vector<Access> OpenAccesses() const {
    std::vector<Access> out;
    for (const auto& r : log)
      if (r.call == FileCall::Open) out.push_back(r.access);
    return out;
  }

  Platform With(Platform platform = Os()) {
    platform.files = this;
    return platform;
  }

  OpenResult Open(const std::string& path, Access access) override {
    log.push_back({FileCall::Open, 0, access});
    if (beforeCall) beforeCall(FileCall::Open);
    if (auto f = Injected(FileCall::Open, path)) return {-1, *f};
    return Opened(real_->Open(path, access), path);
  }
  OpenResult OpenHeld(const std::string& path) override {
    Note(FileCall::OpenHeld);
    if (auto f = Injected(FileCall::OpenHeld, path)) return {-1, *f};
    return Opened(real_->OpenHeld(path), path);
  }
  OpenResult Create(const std::string& path) override {
    Note(FileCall::Create);
    if (auto f = Injected(FileCall::Create, path)) return {-1, *f};
    return Opened(real_->Create(path), path);
  }
  TransferResult Read(FileHandle handle, void* buffer, std::size_t size) override {
    log.push_back({FileCall::Read, size});
    if (beforeCall) beforeCall(FileCall::Read);
    if (auto f = Injected(FileCall::Read, handle)) return {0, *f};
    return real_->Read(handle, buffer, size);
  }
  TransferResult Write(FileHandle handle, const void* data, std::size_t size) override {
    log.push_back({FileCall::Write, size});
    if (beforeCall) beforeCall(FileCall::Write);
    if (Choice* choice = Chosen(FileCall::Write, PathOf(handle))) {
      if (!choice->stored_) return {0, choice->failure_};
      return real_->Write(handle, data, std::min(*choice->stored_, size));
    }
    return real_->Write(handle, data, size);
  }
  FileFailure Seek(FileHandle handle, std::int64_t offset, bool fromEnd) override {
    Note(FileCall::Seek);
    if (auto f = Injected(FileCall::Seek, handle)) return *f;
    return real_->Seek(handle, offset, fromEnd);
  }
  FileFailure TruncateHere(FileHandle handle) override {
    Note(FileCall::Truncate);
    if (auto f = Injected(FileCall::Truncate, handle)) return *f;
    return real_->TruncateHere(handle);
  }
  FileFailure Close(FileHandle handle) override {
    Note(FileCall::Close);
    auto f = Injected(FileCall::Close, handle);
    opened_.erase(handle);
    FileFailure real = real_->Close(handle);  // a failed close still gives the handle up
    return f ? *f : real;
  }
  FileFacts Describe(FileHandle handle) override {
    Note(FileCall::Describe);
    if (auto f = Injected(FileCall::Describe, handle)) {
      FileFacts facts;
      facts.failure = *f;
      return facts;
    }
    FileFacts facts = real_->Describe(handle);
    if (describeAsCharDevice) {
      facts.charDevice = true;
      facts.regular = false;
      facts.terminal = describeAsTerminal;
    }
    return facts;
  }
  FileFailure SetBinaryTransfer(FileHandle handle) override {
    Note(FileCall::SetBinaryTransfer);
    if (auto f = Injected(FileCall::SetBinaryTransfer, handle)) return *f;
    return real_->SetBinaryTransfer(handle);
  }
  std::optional<std::string> CurrentDirectory() override {
    Note(FileCall::CurrentDirectory);
    if (Injected(FileCall::CurrentDirectory, std::string())) return std::nullopt;
    if (!currentDirectory.empty()) return currentDirectory;
    return real_->CurrentDirectory();
  }
  std::string MatchNameCase(const std::string& path, std::size_t asOnDisk, FileFacts* last) override {
    Note(FileCall::MatchNameCase);
    return real_->MatchNameCase(path, asOnDisk, last);
  }
  FileFacts Stat(const std::string& path, bool followLinks) override {
    Note(FileCall::Stat);
    if (auto f = Injected(FileCall::Stat, path)) {
      FileFacts facts;
      facts.failure = *f;
      return facts;
    }
    return real_->Stat(path, followLinks);
  }
  FileFailure SetOwner(FileHandle handle, std::uint32_t owner, std::uint32_t group) override {
    Note(FileCall::SetOwner);
    if (auto f = Injected(FileCall::SetOwner, handle)) return *f;
    return real_->SetOwner(handle, owner, group);
  }
  FileFailure SetPermissions(FileHandle handle, unsigned bits) override {
    Note(FileCall::SetPermissions);
    if (auto f = Injected(FileCall::SetPermissions, handle)) return *f;
    return real_->SetPermissions(handle, bits);
  }
  FileFailure SyncData(FileHandle handle) override {
    Note(FileCall::SyncData);
    if (auto f = Injected(FileCall::SyncData, handle)) return *f;
    return real_->SyncData(handle);
  }
  OpenResult CreateNew(const std::string& path, unsigned mode) override {
    Note(FileCall::CreateNew);
    if (auto f = Injected(FileCall::CreateNew, path)) return {-1, *f};
    return Opened(real_->CreateNew(path, mode), path);
  }
  FileFailure SyncFileSystem(FileHandle handle) override {
    Note(FileCall::SyncFileSystem);
    if (auto f = Injected(FileCall::SyncFileSystem, handle)) return *f;
    return real_->SyncFileSystem(handle);
  }
  std::uint64_t UnsyncedBytes() override { return unsyncedBytes; }
  // Chosen by the first file's path.
  FileFailure SyncDataTogether(const std::vector<FileHandle>& handles) override {
    Note(FileCall::SyncDataTogether);
    if (!handles.empty())
      if (auto f = Injected(FileCall::SyncDataTogether, handles.front())) return *f;
    return real_->SyncDataTogether(handles);
  }
  FileFailure MakeDirectory(const std::string& path) override {
    Note(FileCall::MakeDirectory);
    if (auto f = Injected(FileCall::MakeDirectory, path)) return *f;
    return real_->MakeDirectory(path);
  }
  FileFailure RemoveDirectory(const std::string& path) override {
    Note(FileCall::RemoveDirectory);
    if (auto f = Injected(FileCall::RemoveDirectory, path)) return *f;
    return real_->RemoveDirectory(path);
  }
  FileFailure RemoveName(const std::string& path) override {
    Note(FileCall::RemoveName);
    if (auto f = Injected(FileCall::RemoveName, path)) return *f;
    return real_->RemoveName(path);
  }
  FileFailure LinkName(const std::string& from, const std::string& to) override {
    Note(FileCall::LinkName);
    if (auto f = Injected(FileCall::LinkName, from, to)) return *f;
    return real_->LinkName(from, to);
  }
  FileFailure MoveNoReplace(const std::string& from, const std::string& to) override {
    Note(FileCall::MoveNoReplace);
    if (auto f = Injected(FileCall::MoveNoReplace, from, to)) return *f;
    return real_->MoveNoReplace(from, to);
  }
  FileFailure ListDirectory(const std::string& path, std::vector<std::string>& names) override {
    Note(FileCall::ListDirectory);
    if (auto f = Injected(FileCall::ListDirectory, path)) return *f;
    return real_->ListDirectory(path, names);
  }
  bool KeepsNamesInOrder(const std::string& path) override {
    return namesInOrder.value_or(real_->KeepsNamesInOrder(path));
  }
  bool KeepsUnixFacts(const std::string& path) override { return unixFacts.value_or(real_->KeepsUnixFacts(path)); }
  std::uint32_t EffectiveUser() override { return effectiveUser.value_or(real_->EffectiveUser()); }
  bool GroupIsOwnAlone(std::uint32_t group) override { return real_->GroupIsOwnAlone(group); }
  FileFailure Exchange(const std::string& a, const std::string& b) override {
    Note(FileCall::Exchange);
    if (auto f = Injected(FileCall::Exchange, a, b)) return *f;
    return real_->Exchange(a, b);
  }
  FileFailure Replace(const std::string& from, const std::string& to) override {
    Note(FileCall::Replace);
    if (auto f = Injected(FileCall::Replace, from, to)) return *f;
    return real_->Replace(from, to);
  }
  FileFailure SyncDirectory(const std::string& path) override {
    Note(FileCall::SyncDirectory);
    if (auto f = Injected(FileCall::SyncDirectory, path)) return *f;
    return real_->SyncDirectory(path);
  }
  FileFailure SyncDirectoryHandle(FileHandle directory) override {
    Note(FileCall::SyncDirectory);
    if (auto f = Injected(FileCall::SyncDirectory, directory)) return *f;
    return real_->SyncDirectoryHandle(directory);
  }
  FileFailure HoldAgainstWriters(FileHandle handle) override {
    Note(FileCall::HoldAgainstWriters);
    if (auto f = Injected(FileCall::HoldAgainstWriters, handle)) return *f;
    return real_->HoldAgainstWriters(handle);
  }
  // An injected failure of this one means: yes, a writer waits.
  bool WriterWaiting(FileHandle handle) override {
    Note(FileCall::WriterWaiting);
    if (Injected(FileCall::WriterWaiting, handle)) return true;
    return real_->WriterWaiting(handle);
  }
  void EndHold(FileHandle handle) override {
    Note(FileCall::EndHold);
    real_->EndHold(handle);
  }
  int SpareHandles() override {
    Note(FileCall::SpareHandles);
    return spareHandles.value_or(real_->SpareHandles());
  }
  FileFailure ListAttributes(FileHandle handle, std::vector<std::string>& names) override {
    Note(FileCall::ListAttributes);
    if (auto f = Injected(FileCall::ListAttributes, handle)) return *f;
    return real_->ListAttributes(handle, names);
  }
  FileFailure GetAttribute(FileHandle handle, const std::string& name, std::string& value) override {
    Note(FileCall::GetAttribute);
    if (auto f = Injected(FileCall::GetAttribute, handle)) return *f;
    return real_->GetAttribute(handle, name, value);
  }
  FileFailure SetAttribute(FileHandle handle, const std::string& name, const std::string& value) override {
    Note(FileCall::SetAttribute);
    if (auto f = Injected(FileCall::SetAttribute, handle)) return *f;
    return real_->SetAttribute(handle, name, value);
  }
  FileFailure RemoveAttribute(FileHandle handle, const std::string& name) override {
    Note(FileCall::RemoveAttribute);
    if (auto f = Injected(FileCall::RemoveAttribute, handle)) return *f;
    return real_->RemoveAttribute(handle, name);
  }
  // As for WriterWaiting: an injected failure is a writer announced.
  bool WriterAnnounced(FileHandle handle) override {
    Note(FileCall::WriterAnnounced);
    if (Injected(FileCall::WriterAnnounced, handle)) return true;
    return real_->WriterAnnounced(handle);
  }
  // On the path of the file copied to: NotSupported injected is a file system
  // that will not copy, DiskFull one that fills up before the first byte.
  TransferResult CopyRange(FileHandle from, std::int64_t fromOffset, FileHandle to, std::int64_t toOffset,
                           std::size_t size) override {
    log.push_back({FileCall::CopyRange, size});
    if (beforeCall) beforeCall(FileCall::CopyRange);
    if (Choice* choice = Chosen(FileCall::CopyRange, PathOf(to))) {
      if (!choice->stored_) return {0, choice->failure_};
      return real_->CopyRange(from, fromOffset, to, toOffset, std::min(*choice->stored_, size));
    }
    return real_->CopyRange(from, fromOffset, to, toOffset, size);
  }
  OpenResult LockDirectory(const std::string& path, bool wait) override {
    Note(FileCall::LockDirectory);
    if (auto f = Injected(FileCall::LockDirectory, path)) return {-1, *f};
    return Opened(real_->LockDirectory(path, wait), path);
  }
  FileHandle StandardInput() override { return standardInput.value_or(real_->StandardInput()); }
  FileHandle StandardOutput() override { return standardOutput.value_or(real_->StandardOutput()); }
  FileHandle StandardError() override { return real_->StandardError(); }

 private:
  void Note(FileCall call) {
    log.push_back({call});
    if (beforeCall) beforeCall(call);
  }

  static bool EndsWith(const std::string& path, const std::string& end) {
    return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  }

  OpenResult Opened(OpenResult result, const std::string& path) {
    if (result.failure == FileFailure::None) opened_[result.handle] = path;
    return result;
  }
  // Empty for a handle this layer did not open (the standard streams).
  std::string PathOf(FileHandle handle) const {
    auto it = opened_.find(handle);
    return it == opened_.end() ? std::string() : it->second;
  }

  // Every choice counts the calls it could choose, whether or not another
  // one failed them; the first that chooses this call decides.
  Choice* Chosen(FileCall call, const std::string& path, const std::string& other = {}) {
    Choice* chosen = nullptr;
    for (auto& choice : choices_)
      if (choice.Chooses(call, path, other) && !chosen) chosen = &choice;
    return chosen;
  }
  std::optional<FileFailure> Injected(FileCall call, const std::string& path, const std::string& other = {}) {
    if (Choice* choice = Chosen(call, path, other)) return choice->failure_;
    return std::nullopt;
  }
  std::optional<FileFailure> Injected(FileCall call, FileHandle handle) { return Injected(call, PathOf(handle)); }

  FileSystem* real_;
  std::deque<Choice> choices_;
  std::map<FileHandle, std::string> opened_;
};

}  // namespace fz::testing
