// Every service the tool calls marks its entry, so that a run-time error
// raised anywhere inside it is reported at the tool's own calling place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/processes.h"
#include "runtime/binary.h"
#include "runtime/channels.h"
#include "runtime/command_tail.h"
#include "runtime/console.h"
#include "runtime/copy_channels.h"
#include "runtime/directory.h"
#include "runtime/error.h"
#include "runtime/file_names.h"
#include "runtime/held_file.h"
#include "runtime/shell.h"
#include "runtime/startup.h"
#include "runtime/stop_request.h"
#include "runtime/text_lines.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_system.h"
#include "tests/support/mode_word.h"
#include "tests/support/platform_scope.h"
#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

// For the services that raise nothing themselves: the platform call they
// make raises, once, as a nested service would.
class NestingSystem final : public FakeSystem {
 public:
  std::optional<RunError> raiseInWrite;
  // Kept apart from raiseInWrite so that a case can make the stop check raise while output, and
  // with it the report, still works.
  std::optional<RunError> raiseInStopSignal;

  long WriteStdout(const void* data, std::size_t size) override {
    // Reset first: the report itself is written here too.
    if (auto error = std::exchange(raiseInWrite, std::nullopt)) RaiseRunError(*error);
    return FakeSystem::WriteStdout(data, size);
  }
  int StopSignal() override {
    // Disarmed before raising, so a later question about the stop gets the plain answer.
    if (auto error = std::exchange(raiseInStopSignal, std::nullopt)) RaiseRunError(*error);
    return FakeSystem::StopSignal();
  }
};

// The full names a case gives the services that take one.
std::string gName;
// Global because the calling functions below take no arguments; a case's prepare step sets the
// names before the call.
std::string gOtherName;

// Puts the doubles in force for one case. The order of the members matters: scope_ takes the
// addresses of the doubles, so it is declared last, built after them and destroyed before them.
class ServiceRig {
 public:
  ServiceRig() { files.currentDirectory = dir.path().string(); }
  ~ServiceRig() { ResetChannels(); }  // while the file double is in force
  // A copy's scope_ would still point at the doubles of the original.
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // Both files really exist, so exchanging or replacing them can fail only through the injected
  // failure.
  void TwoNames() {
    WriteFileBytes(dir / "a.txt", "a");
    WriteFileBytes(dir / "b.txt", "b");
    gName = Path("a.txt");
    gOtherName = Path("b.txt");
  }
  // The next file call of this kind raises `error`.
  void RaiseIn(FileCall call, RunError error) {
    // The flag lives inside the stored lambda, hence mutable. It is set before raising because
    // RaiseRunError does not return here, and a second call of the same kind would otherwise raise
    // again.
    files.beforeCall = [call, error, done = false](FileCall now) mutable {
      if (now != call || done) return;
      done = true;
      RaiseRunError(error);
    };
  }

  // Declared first and so removed last, after the file double that works in it is gone.
  TempDir dir;
  NestingSystem system;
  QuietTerminal terminal;
  FakeFiles files;

 private:
  // The processes are the platform's real ones; only system, terminal and files are doubles.
  PlatformScope scope_{Platform{&system, &terminal, &files, LinuxProcesses()}};
};

// No case opens this number, so a service given it meets a channel that is not open.
constexpr std::int16_t kNoChannel = 7;
constexpr std::int16_t kChannel = 1;

// Opens on kChannel only; a case that needs a second channel calls OpenChannel itself.
void OpenOn(const char* name, OpenMode mode) { OpenChannel(Text(name), kChannel, -1, ModeWord(mode)); }

// Each calling function lies alone in a section of its own, whose start and
// stop the linker names: the bounds of exactly that function's code. The
// store after the call keeps the compiler from making the call a jump, which
// would leave the function before the service runs.
volatile bool gReturned = false;

// The linker makes __start_ and __stop_ symbols only for sections whose names are valid C
// identifiers, so the name must be one. noinline keeps the body out of the test function, where
// the return address would fall outside the section. A comma in the call must lie within
// parentheses, or the preprocessor takes it for a third argument.
#define CALLING_PLACE(name, call)                            \
  extern "C" char __start_fz_##name[];                       \
  extern "C" char __stop_fz_##name[];                        \
  [[gnu::noinline, gnu::section("fz_" #name)]] void name() { \
    call;                                                    \
    gReturned = true;                                        \
  }
// Expands to the first four members of Case, in their order; changing either means changing both.
#define PLACE(name) #name, name, __start_fz_##name, __stop_fz_##name

// The channel is not open in this case, yet the expected error is the one for position 0, so the
// position is judged before the channel.
CALLING_PLACE(CallsWriteBytesAt, WriteBytes(kChannel, 0, Text("x")))
CALLING_PLACE(CallsWriteBytes, WriteBytes(kChannel, Text("x")))
CALLING_PLACE(CallsSetBinaryPosition, SetBinaryPosition(kNoChannel, 1))
CALLING_PLACE(CallsReadBytes, ReadBytes(1, kChannel))
CALLING_PLACE(CallsOpenChannel, OpenChannel(Text("*.TXT"), kChannel, -1, ModeWord(Input)))
CALLING_PLACE(CallsCloseChannel, CloseChannel({kChannel}))
CALLING_PLACE(CallsSyncChannel, SyncChannel(kChannel))
CALLING_PLACE(CallsSetChannelPermissions, SetChannelPermissions(kNoChannel, 0600))
CALLING_PLACE(CallsSetChannelOwner, SetChannelOwner(kNoChannel, 0, 0))
CALLING_PLACE(CallsChannelFileFacts, ChannelFileFacts(kChannel))
CALLING_PLACE(CallsCopyChannelAttributes, CopyChannelAttributes(kChannel, kChannel))
CALLING_PLACE(CallsNameFacts, NameFacts(gName))
CALLING_PLACE(CallsTargetFacts, TargetFacts(gName))
CALLING_PLACE(CallsCurrentDirectoryEntry, CurrentDirectoryEntry("TEMP.DIR"))
CALLING_PLACE(CallsIsStandardStreamFile, IsStandardStreamFile(FileFacts{}))
CALLING_PLACE(CallsOpenChannelToRead, OpenChannelToRead(gName, 2))
CALLING_PLACE(CallsHoldChannelAgainstWriters, HoldChannelAgainstWriters(kNoChannel))
CALLING_PLACE(CallsChannelWriterAnnounced, ChannelWriterAnnounced(kNoChannel))
CALLING_PLACE(CallsCopyChannelInSystem, CopyChannelInSystem(2, kChannel, 10))
CALLING_PLACE(CallsOpenNewChannel, OpenNewChannel(gName, 2))
CALLING_PLACE(CallsCommandTail, CommandTail())
CALLING_PLACE(CallsCommandTailAsTyped, CommandTailAsTyped())
CALLING_PLACE(CallsClearScreen, ClearScreen(3))
CALLING_PLACE(CallsPrintText, PrintText(Text("x")))
CALLING_PLACE(CallsLockCurrentDirectory, LockCurrentDirectory())
CALLING_PLACE(CallsExchangeNames, ExchangeNames(gName, gOtherName))
CALLING_PLACE(CallsReplaceName, ReplaceName(gName, gOtherName))
CALLING_PLACE(CallsSyncCurrentDirectory, SyncCurrentDirectory())
CALLING_PLACE(CallsHoldFile, HoldFile(gName, "TEMP.DIR", "\r\n"))
CALLING_PLACE(CallsCheckHeldFile, CheckHeldFile())
CALLING_PLACE(CallsOpenHeldForLines, OpenHeldForLines(kChannel))
CALLING_PLACE(CallsRunShellCommand, RunShellCommand(Text(std::string(kMaxCommandLength + 1, 'x'))))
CALLING_PLACE(CallsPollStopRequest, PollStopRequest())
CALLING_PLACE(CallsWriteLine, WriteLine(kNoChannel, Text("x")))
CALLING_PLACE(CallsReadLine, ReadLine(kChannel))
CALLING_PLACE(CallsAtEndOfFile, AtEndOfFile(kChannel))
// Raised by the tool itself, outside any service.
CALLING_PLACE(CallsRaiseRunError, RaiseRunError(RunError::IllegalFunctionCall))

struct Case {
  const char* caller;
  void (*call)();
  const char* start;
  const char* stop;
  // The report is searched for this error's text, which tells the intended failure from another
  // one raised on the way.
  RunError error;
  // Runs before the test counts the located errors and outside the calling function, so that only
  // the service under test is measured.
  void (*prepare)(ServiceRig&);  // may be null
};

// EndProgram is left out: it ends the run with no report and calls nothing
// that could raise.
const Case kCases[] = {
    {PLACE(CallsWriteBytesAt), RunError::BadRecordNumber, nullptr},  // position 0
    {PLACE(CallsWriteBytes), RunError::DiskFull,
     [](ServiceRig& r) {
       OpenOn("w.bin", Binary);
       r.files.Fail(FileCall::Write).On("/w.bin").With(FileFailure::DiskFull);
     }},
    {PLACE(CallsSetBinaryPosition), RunError::BadFileNameOrNumber, nullptr},
    {PLACE(CallsReadBytes), RunError::DeviceIoError,
     [](ServiceRig& r) {
       // The file is new and empty, but the injected failure strikes the Read before the end of
       // the file can matter.
       OpenOn("r.bin", Binary);
       r.files.Fail(FileCall::Read).On("/r.bin").With(FileFailure::IoError);
     }},
    {PLACE(CallsOpenChannel), RunError::BadFileName, nullptr},  // a wildcard
    {PLACE(CallsCloseChannel), RunError::DeviceIoError,
     [](ServiceRig& r) {
       // The channel is left open on purpose, because its close is the call under test.
       OpenOn("c.txt", Output);
       r.files.Fail(FileCall::Close).On("/c.txt").With(FileFailure::IoError);
     }},
    {PLACE(CallsSyncChannel), RunError::DiskFull,
     [](ServiceRig& r) {
       OpenOn("s.bin", Binary);
       r.files.Fail(FileCall::SyncData).On("/s.bin").With(FileFailure::DiskFull);
     }},
    {PLACE(CallsSetChannelPermissions), RunError::BadFileNameOrNumber, nullptr},
    {PLACE(CallsSetChannelOwner), RunError::BadFileNameOrNumber, nullptr},
    {PLACE(CallsChannelFileFacts), RunError::DeviceIoError,
     [](ServiceRig& r) {
       // Armed after the open, so that the failing Describe is the one ChannelFileFacts makes.
       OpenOn("f.bin", Binary);
       r.files.Fail(FileCall::Describe).On("/f.bin").With(FileFailure::IoError);
     }},
    {PLACE(CallsCopyChannelAttributes), RunError::DeviceIoError,
     [](ServiceRig& r) {
       // One channel serves as source and target. That is enough, since listing the attributes
       // already fails.
       OpenOn("x.bin", Binary);
       r.files.Fail(FileCall::ListAttributes).On("/x.bin").With(FileFailure::IoError);
     }},
    // Raises nothing itself.
    {PLACE(CallsNameFacts), RunError::DeviceIoError,
     [](ServiceRig& r) {
       // The file is not created: the error is raised before the Stat is carried out, so what lies
       // on disk does not matter.
       gName = r.Path("n.txt");
       r.RaiseIn(FileCall::Stat, RunError::DeviceIoError);
     }},
    // Raises nothing itself.
    {PLACE(CallsTargetFacts), RunError::DeviceIoError,
     [](ServiceRig& r) {
       gName = r.Path("n.txt");
       r.RaiseIn(FileCall::Stat, RunError::DeviceIoError);
     }},
    // Raises nothing itself.
    {PLACE(CallsCurrentDirectoryEntry), RunError::DeviceIoError,
     [](ServiceRig& r) { r.RaiseIn(FileCall::CurrentDirectory, RunError::DeviceIoError); }},
    // Raises nothing itself.
    {PLACE(CallsIsStandardStreamFile), RunError::DeviceIoError, [](ServiceRig& r) { r.RaiseIn(FileCall::Describe, RunError::DeviceIoError); }},
    {PLACE(CallsOpenChannelToRead), RunError::PathFileAccessError,
     [](ServiceRig& r) {
       WriteFileBytes(r.dir / "r.bin", "r");
       gName = r.Path("r.bin");
       // AccessDenied is chosen because this service answers FileNotFound and SharingViolation
       // without raising.
       r.files.Fail(FileCall::Open).On("/r.bin").With(FileFailure::AccessDenied);
     }},
    {PLACE(CallsHoldChannelAgainstWriters), RunError::BadFileNameOrNumber, nullptr},
    {PLACE(CallsChannelWriterAnnounced), RunError::BadFileNameOrNumber, nullptr},
    {PLACE(CallsCopyChannelInSystem), RunError::DiskFull,
     [](ServiceRig& r) {
       // The source goes on channel 2, which OpenOn cannot open, and the target on kChannel. The
       // copy's failure is chosen by the target's name.
       WriteFileBytes(r.dir / "s.bin", "source bytes");
       OpenChannel(Text("s.bin"), 2, -1, ModeWord(Binary));
       OpenOn("t.bin", Binary);
       r.files.Fail(FileCall::CopyRange).On("/t.bin").With(FileFailure::DiskFull);
     }},
    {PLACE(CallsOpenNewChannel), RunError::TooManyFiles,
     [](ServiceRig& r) {
       gName = r.Path("TEMP.TMP");
       // A full directory raises the same error as too many open files: the OpenForCopy row has 67
       // in both columns.
       r.files.Fail(FileCall::CreateNew).On("/TEMP.TMP").With(FileFailure::DirectoryFull);
     }},
    {PLACE(CallsCommandTail), RunError::IllegalFunctionCall,
     [](ServiceRig& r) { r.system.arguments = {std::string(kMaxTextLength + 1, 'a')}; }},
    {PLACE(CallsCommandTailAsTyped), RunError::IllegalFunctionCall,
     [](ServiceRig& r) { r.system.arguments = {std::string(kMaxTextLength + 1, 'a')}; }},
    {PLACE(CallsClearScreen), RunError::IllegalFunctionCall, nullptr},
    // Raises nothing itself; its bytes go to redirected standard output.
    {PLACE(CallsPrintText), RunError::DeviceIoError,
     [](ServiceRig& r) {
       // The order counts. Standard output must be marked as no terminal before the console
       // settles its redirection, and the write is armed last so that the settling cannot use it
       // up.
       r.system.stdoutTerminal = false;
       ConsoleSettleRedirection();
       r.system.raiseInWrite = RunError::DeviceIoError;
     }},
    {PLACE(CallsLockCurrentDirectory), RunError::PathFileAccessError,
     [](ServiceRig& r) {
       r.files.Fail(FileCall::LockDirectory).On(r.dir.path().string()).With(FileFailure::AccessDenied);
     }},
    {PLACE(CallsExchangeNames), RunError::DeviceIoError,
     [](ServiceRig& r) {
       r.TwoNames();
       // IoError is not among the failures that the exchange answers itself, so it has to raise.
       r.files.Fail(FileCall::Exchange).On("/b.txt").With(FileFailure::IoError);
     }},
    {PLACE(CallsReplaceName), RunError::PermissionDenied,
     [](ServiceRig& r) {
       r.TwoNames();
       // SharingViolation in a Name operation is 70, reported as permission denied.
       r.files.Fail(FileCall::Replace).On("/b.txt").With(FileFailure::SharingViolation);
     }},
    {PLACE(CallsSyncCurrentDirectory), RunError::DiskFull,
     [](ServiceRig& r) {
       r.files.Fail(FileCall::SyncDirectory).On(r.dir.path().string()).With(FileFailure::DiskFull);
     }},
    {PLACE(CallsHoldFile), RunError::TooManyFiles,
     [](ServiceRig& r) {
       gName = r.Path("TEMP.DIR");
       r.files.Fail(FileCall::OpenHeld).On("/TEMP.DIR").With(FileFailure::TooManyFiles);
     }},
    // The name made a link to another file after it was held.
    {PLACE(CallsCheckHeldFile), RunError::PathFileAccessError,
     [](ServiceRig& r) {
       // The other file holds the same two bytes as the held one, so comparing contents would not
       // show the change; the check has to notice that the name now leads elsewhere.
       WriteFileBytes(r.dir / "other", "\r\n");
       HoldFile(r.Path("TEMP.DIR"), "TEMP.DIR", "\r\n");
       std::filesystem::remove(r.dir / "TEMP.DIR");
       std::filesystem::create_symlink(r.dir / "other", r.dir / "TEMP.DIR");
     }},
    {PLACE(CallsOpenHeldForLines), RunError::BadFileNameOrNumber, nullptr},  // nothing held
    {PLACE(CallsRunShellCommand), RunError::IllegalFunctionCall, nullptr},  // a line too long
    // Raises nothing itself: a stop ends the run with no report.
    {PLACE(CallsPollStopRequest), RunError::DeviceIoError, [](ServiceRig& r) { r.system.raiseInStopSignal = RunError::DeviceIoError; }},
    {PLACE(CallsWriteLine), RunError::BadFileNameOrNumber, nullptr},
    {PLACE(CallsReadLine), RunError::InputPastEndOfFile,
     [](ServiceRig& r) {
       // An empty file puts the first ReadLine at the end at once.
       WriteFileBytes(r.dir / "e.txt", "");
       OpenOn("e.txt", Input);
     }},
    {PLACE(CallsAtEndOfFile), RunError::BadFileMode, [](ServiceRig&) { OpenOn("o.txt", Output); }},
    {PLACE(CallsRaiseRunError), RunError::IllegalFunctionCall, nullptr},
};

// Each case calls a service from a function of known bounds and requires three things: the run
// ends by RunEnd, the report names the expected error, and the single address recorded for it lies
// inside that function. An address inside the service, or in a service nested in it, would fall
// outside the bounds.
TEST(ServiceEntry, AnErrorInsideAServiceIsLocatedInTheToolsCallingFunction) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.caller);
    ServiceRig rig;
    if (c.prepare) c.prepare(rig);
    // Counted after the preparation, so that whatever it recorded is not charged to the call.
    const std::size_t before = rig.system.located.size();
    // Global to all cases, so a call that returned earlier would otherwise still show here.
    gReturned = false;
    EXPECT_THROW(c.call(), RunEnd);
    EXPECT_FALSE(gReturned);
    EXPECT_NE(rig.system.Stdout().find(RunErrorText(c.error)), std::string::npos) << rig.system.Stdout();
    // Exactly one more: a nested service must not record a place of its own. ASSERT, because
    // back() below would otherwise read a stale entry or an empty list.
    ASSERT_EQ(rig.system.located.size(), before + 1);
    // A return address lies just past its call, which may be the last
    // instruction of the function.
    const auto at = reinterpret_cast<std::uintptr_t>(rig.system.located.back());
    const auto start = reinterpret_cast<std::uintptr_t>(c.start);
    const auto stop = reinterpret_cast<std::uintptr_t>(c.stop);
    // The start is excluded and the stop included. In a function of 40 bytes the offsets 1 to 40
    // pass, while 0 and 41 do not.
    EXPECT_TRUE(at > start && at <= stop)
        << "located " << static_cast<std::intptr_t>(at - start) << " bytes from the start of a "
        << (stop - start) << "-byte calling function";
  }
}

}  // namespace
}  // namespace fz::testing
