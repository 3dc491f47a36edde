// Test support: a file layer that passes every call to the real one, records
// what the channels asked of it, and fails chosen calls with chosen conditions
// (as a real system would: a full disk, access denied, an I/O error...).
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"

namespace fz::testing {

enum class FileCall {
  Open, Create, Read, Write, Seek, Truncate, Close, Describe, SetBinaryTransfer,
  CurrentDirectory, MatchNameCase, Stat, SetPermissions, SetOwner, SyncData,
  CreateNew, Exchange, Replace, SyncDirectory, LockDirectory, HoldAgainstWriters, WriterWaiting,
};

class FakeFiles final : public FileSystem {
 public:
  struct Record {
    FileCall call;
    std::size_t size = 0;  // bytes asked of a read or write
    Access access = Access::Read;  // of an open
  };

  explicit FakeFiles(FileSystem* real = LinuxFileSystem()) : real_(real) {}

  // The calls of `call` after the next `skip` ones fail with `failure`,
  // `times` of them, without reaching the real layer.
  FakeFiles& Fail(FileCall call, FileFailure failure, int times = 1, int skip = 0) {
    rules_.push_back({call, failure, times, skip, 0, {}});
    return *this;
  }
  // The same, counting only the calls on a path that ends in `pathEnd`
  // ("/TEMP.TMP"): the choice survives calls added elsewhere.
  FakeFiles& FailOn(FileCall call, std::string pathEnd, FileFailure failure, int times = 1, int skip = 0) {
    rules_.push_back({call, failure, times, skip, 0, std::move(pathEnd)});
    return *this;
  }
  // The next write stores only its first `stored` bytes and says so.
  FakeFiles& ShortWrite(std::size_t stored) {
    shortWrite_ = stored;
    return *this;
  }

  // Stands in for the current directory when not empty.
  std::string currentDirectory;
  // Handles reported as character devices (and terminals when `terminal`).
  bool describeAsCharDevice = false;
  bool describeAsTerminal = false;
  std::optional<FileHandle> standardInput;
  std::optional<FileHandle> standardOutput;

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
    return real_->Open(path, access);
  }
  OpenResult Create(const std::string& path) override {
    Note(FileCall::Create);
    if (auto f = Injected(FileCall::Create, path)) return {-1, *f};
    return real_->Create(path);
  }
  TransferResult Read(FileHandle handle, void* buffer, std::size_t size) override {
    log.push_back({FileCall::Read, size});
    if (beforeCall) beforeCall(FileCall::Read);
    if (auto f = Injected(FileCall::Read)) return {0, *f};
    return real_->Read(handle, buffer, size);
  }
  TransferResult Write(FileHandle handle, const void* data, std::size_t size) override {
    log.push_back({FileCall::Write, size});
    if (beforeCall) beforeCall(FileCall::Write);
    if (auto f = Injected(FileCall::Write)) return {0, *f};
    if (shortWrite_) {
      std::size_t stored = std::min(*shortWrite_, size);
      shortWrite_.reset();
      TransferResult r = real_->Write(handle, data, stored);
      return {r.count, r.failure};
    }
    return real_->Write(handle, data, size);
  }
  FileFailure Seek(FileHandle handle, std::int64_t offset, bool fromEnd) override {
    Note(FileCall::Seek);
    if (auto f = Injected(FileCall::Seek)) return *f;
    return real_->Seek(handle, offset, fromEnd);
  }
  FileFailure TruncateHere(FileHandle handle) override {
    Note(FileCall::Truncate);
    if (auto f = Injected(FileCall::Truncate)) return *f;
    return real_->TruncateHere(handle);
  }
  FileFailure Close(FileHandle handle) override {
    Note(FileCall::Close);
    if (auto f = Injected(FileCall::Close)) {
      real_->Close(handle);  // a failed close still gives the handle up
      return *f;
    }
    return real_->Close(handle);
  }
  FileFacts Describe(FileHandle handle) override {
    Note(FileCall::Describe);
    if (auto f = Injected(FileCall::Describe)) {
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
    if (auto f = Injected(FileCall::SetBinaryTransfer)) return *f;
    return real_->SetBinaryTransfer(handle);
  }
  std::optional<std::string> CurrentDirectory() override {
    Note(FileCall::CurrentDirectory);
    if (Injected(FileCall::CurrentDirectory)) return std::nullopt;
    if (!currentDirectory.empty()) return currentDirectory;
    return real_->CurrentDirectory();
  }
  std::string MatchNameCase(const std::string& path) override {
    Note(FileCall::MatchNameCase);
    return real_->MatchNameCase(path);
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
    if (auto f = Injected(FileCall::SetOwner)) return *f;
    return real_->SetOwner(handle, owner, group);
  }
  FileFailure SetPermissions(FileHandle handle, unsigned bits) override {
    Note(FileCall::SetPermissions);
    if (auto f = Injected(FileCall::SetPermissions)) return *f;
    return real_->SetPermissions(handle, bits);
  }
  FileFailure SyncData(FileHandle handle) override {
    Note(FileCall::SyncData);
    if (auto f = Injected(FileCall::SyncData)) return *f;
    return real_->SyncData(handle);
  }
  OpenResult CreateNew(const std::string& path) override {
    Note(FileCall::CreateNew);
    if (auto f = Injected(FileCall::CreateNew, path)) return {-1, *f};
    return real_->CreateNew(path);
  }
  FileFailure Exchange(const std::string& a, const std::string& b) override {
    Note(FileCall::Exchange);
    if (auto f = Injected(FileCall::Exchange, b)) return *f;
    return real_->Exchange(a, b);
  }
  FileFailure Replace(const std::string& from, const std::string& to) override {
    Note(FileCall::Replace);
    if (auto f = Injected(FileCall::Replace, to)) return *f;
    return real_->Replace(from, to);
  }
  FileFailure SyncDirectory(const std::string& path) override {
    Note(FileCall::SyncDirectory);
    if (auto f = Injected(FileCall::SyncDirectory, path)) return *f;
    return real_->SyncDirectory(path);
  }
  FileFailure HoldAgainstWriters(FileHandle handle) override {
    Note(FileCall::HoldAgainstWriters);
    if (auto f = Injected(FileCall::HoldAgainstWriters)) return *f;
    return real_->HoldAgainstWriters(handle);
  }
  // An injected failure of this one means: yes, a writer waits.
  bool WriterWaiting(FileHandle handle) override {
    Note(FileCall::WriterWaiting);
    if (Injected(FileCall::WriterWaiting)) return true;
    return real_->WriterWaiting(handle);
  }
  OpenResult LockDirectory(const std::string& path, bool wait) override {
    Note(FileCall::LockDirectory);
    if (auto f = Injected(FileCall::LockDirectory, path)) return {-1, *f};
    return real_->LockDirectory(path, wait);
  }
  FileHandle StandardInput() override { return standardInput.value_or(real_->StandardInput()); }
  FileHandle StandardOutput() override { return standardOutput.value_or(real_->StandardOutput()); }
  FileHandle StandardError() override { return real_->StandardError(); }

 private:
  struct Rule {
    FileCall call;
    FileFailure failure;
    int times;
    int skip;
    int seen;
    std::string pathEnd;  // empty: any path
  };

  void Note(FileCall call) {
    log.push_back({call});
    if (beforeCall) beforeCall(call);
  }

  static bool EndsWith(const std::string& path, const std::string& end) {
    return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  }

  std::optional<FileFailure> Injected(FileCall call, const std::string& path = {}) {
    for (auto& rule : rules_) {
      if (rule.call != call || rule.times == 0) continue;
      if (!rule.pathEnd.empty() && !EndsWith(path, rule.pathEnd)) continue;
      if (rule.seen++ < rule.skip) continue;
      --rule.times;
      return rule.failure;
    }
    return std::nullopt;
  }

  FileSystem* real_;
  std::vector<Rule> rules_;
  std::optional<std::size_t> shortWrite_;
};

}  // namespace fz::testing
