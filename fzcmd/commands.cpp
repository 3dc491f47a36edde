// The interpreter's commands, in this order: messages and the error texts;
// a command's argument and its redirected output; DIR /B, DEL and RENAME;
// one command line (split into its word and the rest, then run); the
// interactive session; the program's own entry.
#include "fzcmd/commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "basics/ascii_case.h"
#include "basics/name_chars.h"
#include "basics/retry.h"
#include "basics/write_all.h"
#include "fzcmd/dir_index.h"
#include "fzcmd/names.h"
#include "fzcmd/patterns.h"

namespace fzcmd {

namespace {

constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kDuplicate = "Duplicate file name";
constexpr std::string_view kMissing = "Required parameter missing";
constexpr std::string_view kInvalidParameter = "Invalid parameter";
constexpr std::string_view kInvalidSwitch = "Invalid switch";
constexpr std::string_view kBadCommand = "Bad command or file name";
constexpr std::string_view kCreationError = "File creation error";
constexpr std::string_view kNotListed = "Not listed, its name holds a line break: ";

// Text and line end are joined first, so that a host's showErr gets a whole line in one call.
void Say(const Context& context, std::string_view message) {
  std::string line(message);
  line += "\r\n";
  if (context.showErr)
    context.showErr(line);
  else
    fz::WriteAll(context.err, line);
}

// A name on a line of its own, whatever bytes it holds.
void SayName(const Context& context, std::string_view message, std::string_view name) {
  if (context.showErrName) return context.showErrName(message, name);
  std::string line(message);
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) {
      line += '^';
      line += static_cast<char>(c + '@');
    } else {
      line += c;
    }
  }
  line += "\r\n";
  fz::WriteAll(context.err, line);
}

// The default text lives in strerror's own storage, which a later strerror may overwrite. The
// callers here pass the result straight to Say; do not keep it.
std::string_view ErrorText(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kFileNotFound;
    case EEXIST:
    case ENOTEMPTY:
      return kDuplicate;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
      return "Access denied";
    case ENOSPC:
    case EDQUOT:
      return "Insufficient disk space";
    default:
      return strerror(error);
  }
}

bool Blank(char c) { return c == ' '; }

// Failures that cut a listing short rather than say what it holds: the
// directory is there but cannot be read, or its target cannot be made.
bool CutsListing(int error) {
  return error == EMFILE || error == ENFILE || error == EIO || error == ENOSPC || error == EDQUOT ||
         error == EFBIG;
}

// The hook is optional, and calling an empty std::function would throw.
void OutputFailed(const Context& context, int error) {
  if (context.outputFailed) context.outputFailed(error);
}

// What follows a command's name and its one blank, byte for byte: a file name
// may begin or end with blanks of its own.
std::optional<std::string_view> Argument(std::string_view rest) {
  // Nothing after the word gives nullopt, a single blank gives an empty view, and "DEL  a" with
  // two blanks gives " a". RunLine ends the word at a blank, so the byte dropped here is that
  // blank.
  if (rest.empty()) return std::nullopt;
  return rest.substr(1);
}

// A redirected or plain standard output for one command.
class Output {
 public:
  // `owned` is for a descriptor that RunLine opened itself. The context's own output and a host's
  // held target are passed unowned and stay open.
  explicit Output(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (owned_) close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

// On nullopt the caller reads errno to learn why. A target refused for its name alone makes no
// system call and sets none, which is why RunLine clears errno beforehand.
std::optional<int> OpenTarget(const Context& context, std::string_view target, bool append) {
  PathParts parts = SplitPath(target);
  if (parts.last.empty() || parts.last.find('\0') != std::string_view::npos) return std::nullopt;
  std::optional<Directory> dir = OpenDirectoryPart(context.directory, parts.directory);
  if (!dir) return std::nullopt;
  std::string name = OutputName(dir->fd(), parts.last);
  // O_NOCTTY keeps a target that is a terminal from becoming the controlling terminal.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : O_TRUNC);
  int fd = static_cast<int>(fz::Retry([&] { return openat(dir->fd(), name.c_str(), flags, 0666); }));
  if (fd < 0) return std::nullopt;
  return fd;
}

// DIR /B: the pattern follows the switch after one blank; blanks at its ends
// are ignored, and a pattern of blanks only matches nothing.
struct DirRequest {
  bool everything = false;
  std::string_view pattern;
  std::string_view asWritten;  // the pattern with its blanks
};

std::optional<DirRequest> ParseDir(std::string_view rest, const Context& context) {
  std::size_t i = 0;
  while (i < rest.size() && Blank(rest[i])) ++i;
  std::string_view args = rest.substr(i);
  if (args.size() < 2 || args[0] != '/' || fz::AsciiUpper(args[1]) != 'B' ||
      (args.size() > 2 && !Blank(args[2]))) {
    Say(context, kInvalidSwitch);
    return std::nullopt;
  }
  DirRequest request;
  std::string_view after = args.substr(2);
  if (after.size() <= 1) {
    request.everything = true;
    return request;
  }
  std::string_view pattern = after.substr(1);
  request.asWritten = pattern;
  std::size_t first = pattern.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    request.pattern = {};
    return request;
  }
  std::size_t last = pattern.find_last_not_of(' ');
  request.pattern = pattern.substr(first, last - first + 1);
  return request;
}

// A listing goes out in pieces of about this size, each ending in a whole
// line, so that one of many names needs little room.
constexpr std::size_t kListingPiece = 32 * 1024;

// A pattern that is a file's exact name in the current directory, wildcards,
// backslashes and blanks at its ends included, is that file: none of them is
// taken as anything but part of the name. A name without those reads alike
// either way.
std::optional<std::string_view> ExactName(const DirRequest& request, const Context& context) {
  std::string_view name = request.asWritten;
  if (request.everything || name.empty() || name.find('/') != std::string_view::npos || HasLineBreak(name))
    return std::nullopt;
  if (!fz::HasWildcard(name) && name.find('\\') == std::string_view::npos && name == request.pattern)
    return std::nullopt;
  std::string entry(name);
  struct stat st;
  if (fstatat(context.directory, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return name;
}

// Unredirected, the listing is the host's to show when it wants to, in one
// piece.
Status RunDir(const DirRequest& request, const Context& context, int out, bool redirected) {
  if (!request.everything && request.pattern.empty()) {
    Say(context, kFileNotFound);
    return Status::Failed;
  }
  const std::optional<std::string_view> exact = ExactName(request, context);
  PathParts parts = SplitPath(request.everything ? std::string_view("*") : request.pattern);
  std::optional<Directory> dir = OpenDirectoryPart(context.directory, parts.directory);
  int readError = dir ? 0 : errno;
  DirIndex* index = dir && !exact ? &SharedIndex(dir->fd(), &readError) : nullptr;
  if (CutsListing(readError)) {
    Say(context, ErrorText(readError));
    OutputFailed(context, readError);
    return Status::Failed;
  }
  const bool shown = !redirected && context.showOut;
  bool any = false;
  int writeError = 0;
  std::string piece;
  auto put = [&] {
    fz::WriteOutcome written = fz::WriteAll(out, piece);
    piece.clear();
    writeError = written.error;
    return writeError == 0;
  };
  auto take = [&](std::string_view name) {
    any = true;
    piece += name;
    piece += "\r\n";
    return shown || piece.size() < kListingPiece || put();
  };
  // Told at the end, after what was listed.
  std::vector<std::string> unlistable;
  if (exact)
    take(*exact);
  else if (index)
    index->Visit(dir->fd(), parts.last.empty() ? "*" : parts.last, take,
                 [&](std::string_view name) { unlistable.emplace_back(name); });
  for (const std::string& name : unlistable) SayName(context, kNotListed, name);
  if (!any && !unlistable.empty()) return Status::Failed;
  if (!any) {
    Say(context, kFileNotFound);
    return Status::Failed;
  }
  if (shown) {
    context.showOut(piece);
    return Status::Ok;
  }
  if (writeError == 0 && !piece.empty()) put();
  if (writeError != 0) {
    Say(context, ErrorText(writeError));
    OutputFailed(context, writeError);
    return Status::Failed;
  }
  return Status::Ok;
}

Status RunDel(std::string_view name, const Context& context) {
  PathParts parts = SplitPath(name);
  // A host that removes the name as written its own way needs no look first.
  if (context.remove && parts.directory.empty() && !parts.last.empty() && !fz::HasWildcard(parts.last)) {
    if (int hosted = context.remove(std::string(parts.last)); hosted >= 0) {
      if (hosted > 0) Say(context, ErrorText(hosted));
      ForgetSharedIndex();
      return hosted > 0 ? Status::Failed : Status::Ok;
    }
  }
  std::optional<Directory> dir = OpenDirectoryPart(context.directory, parts.directory);
  std::vector<std::string> victims;
  if (dir && !parts.last.empty()) {
    if (fz::HasWildcard(parts.last)) {
      victims = SelectFiles(dir->fd(), parts.last);
    } else if (auto file = FindFile(dir->fd(), parts.last)) {
      victims.push_back(*file);
    }
  }
  if (victims.empty()) {
    Say(context, kFileNotFound);
    return Status::Failed;
  }
  Status status = Status::Ok;
  for (const std::string& victim : victims) {
    int hosted = context.remove && parts.directory.empty() ? context.remove(victim) : -1;
    if (hosted > 0 || (hosted < 0 && unlinkat(dir->fd(), victim.c_str(), 0) != 0)) {
      Say(context, ErrorText(hosted > 0 ? hosted : errno));
      status = Status::Failed;
    }
  }
  ForgetSharedIndex();
  return status;
}

// A separator would move the file to another directory, and a byte 0 would cut the name short at
// c_str().
bool ValidNewName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (fz::IsSeparator(c) || fz::IsWildcard(c) || c == '\0') return false;
  return true;
}

// The target is the last blank-separated word, the source all before it, taken
// as it stands; the file keeps its directory and never replaces another.
Status RunRename(std::string_view args, const Context& context) {
  // For "my file.txt new.txt" the last blank is at 11, which gives the source "my file.txt" and
  // the target "new.txt". A blank at 0 would leave the source empty, one at the end the target.
  std::size_t blank = args.rfind(' ');
  if (blank == std::string_view::npos || blank == 0 || blank + 1 == args.size()) {
    Say(context, kMissing);
    return Status::Failed;
  }
  std::string_view source = args.substr(0, blank);
  std::string_view target = args.substr(blank + 1);
  PathParts parts = SplitPath(source);
  if (fz::HasWildcard(source) || !ValidNewName(target)) {
    Say(context, kInvalidParameter);
    return Status::Failed;
  }
  std::optional<Directory> dir = OpenDirectoryPart(context.directory, parts.directory);
  std::optional<std::string> file;
  if (dir && !parts.last.empty()) file = FindFile(dir->fd(), parts.last);
  if (!file) {
    Say(context, kFileNotFound);
    return Status::Failed;
  }
  std::string newName(target);
  // The kernel checks for an existing target and renames in one step, so no file can appear in
  // between. A taken name comes back as EEXIST and is reported as a duplicate.
  if (renameat2(dir->fd(), file->c_str(), dir->fd(), newName.c_str(), RENAME_NOREPLACE) != 0) {
    Say(context, ErrorText(errno));
    return Status::Failed;
  }
  ForgetSharedIndex();
  return Status::Ok;
}

enum class Command { None, Dir, Del, Rename, Exit, Unknown };

Command Identify(std::string_view word) {
  if (word.empty()) return Command::None;
  if (fz::EqualIgnoringAsciiCase(word, "DIR")) return Command::Dir;
  if (fz::EqualIgnoringAsciiCase(word, "DEL") || fz::EqualIgnoringAsciiCase(word, "ERASE"))
    return Command::Del;
  if (fz::EqualIgnoringAsciiCase(word, "RENAME") || fz::EqualIgnoringAsciiCase(word, "REN"))
    return Command::Rename;
  if (fz::EqualIgnoringAsciiCase(word, "EXIT")) return Command::Exit;
  return Command::Unknown;
}

}  // namespace

// Walks back from the end to the nearest blank or ">". In "DIR /B *.txt>>list" it stops behind the
// second ">", giving the body "DIR /B *.txt", the target "list" and append. In "DIR /B > x" it
// stops at the blank, so the whole line is body. The parts are views into `line`, which must
// outlive them.
SplitLine Split(std::string_view line) {
  std::size_t t = line.size();
  while (t > 0 && !Blank(line[t - 1]) && line[t - 1] != '>') --t;
  if (t == line.size() || t == 0 || line[t - 1] != '>') return {line, {}, false};
  std::size_t op = t - 1;
  bool append = op > 0 && line[op - 1] == '>';
  return {line.substr(0, append ? op - 1 : op), line.substr(t), append};
}

// Works in three steps: split the line and check the command, open the redirection, then run the
// command on the resulting output. The first switch returns for every command that needs no
// output, so the second meets only DIR, DEL and RENAME.
Status RunLine(std::string_view line, const Context& context) {
  SplitLine split = Split(line);
  std::string_view body = split.body;
  std::size_t start = 0;
  while (start < body.size() && Blank(body[start])) ++start;
  std::size_t end = start;
  while (end < body.size() && !Blank(body[end])) ++end;
  std::string_view word = body.substr(start, end - start);
  std::string_view rest = body.substr(end);

  // Everything is checked before the redirection is opened, so that a line
  // the interpreter refuses creates no file.
  Command command = Identify(word);
  std::optional<DirRequest> dirRequest;
  std::optional<std::string_view> argument;
  switch (command) {
    // A line such as ">x" has an empty body and ends here, without creating x.
    case Command::None:
      return Status::Ok;
    case Command::Exit:
      return Status::Exit;
    case Command::Unknown:
      Say(context, kBadCommand);
      return Status::Failed;
    case Command::Dir:
      dirRequest = ParseDir(rest, context);
      if (!dirRequest) return Status::Failed;
      break;
    case Command::Del:
    case Command::Rename:
      argument = Argument(rest);
      if (!argument || argument->empty()) {
        Say(context, kMissing);
        return Status::Failed;
      }
      break;
  }

  std::optional<int> redirected;
  bool held = false;
  if (!split.target.empty()) {
    // Only ">>" asks the host: its descriptor is appended through, whereas ">" has to truncate the
    // target by opening it.
    if (split.append && context.heldTarget) {
      int fd = context.heldTarget(split.target);
      held = fd >= 0;
      if (held) redirected = fd;
    }
    // Without this, an errno left by an earlier call could pass for the reason of a refused name
    // and be reported as a cut listing.
    errno = 0;
    if (!held) redirected = OpenTarget(context, split.target, split.append);
    if (!redirected) {
      int error = errno;
      Say(context, kCreationError);
      // DEL and RENAME put out no listing, so their failed targets are not reported to the hook.
      if (command == Command::Dir && CutsListing(error)) OutputFailed(context, error);
      return Status::Failed;
    }
  }
  // Closes an opened target on every return below. DEL and RENAME write nothing to it, but by now
  // it has been created, or emptied for ">".
  Output out(redirected ? *redirected : context.out, redirected.has_value() && !held);

  switch (command) {
    case Command::Dir:
      return RunDir(*dirRequest, context, out.fd(), redirected.has_value());
    case Command::Del:
      return RunDel(*argument, context);
    case Command::Rename:
      return RunRename(*argument, context);
    default:
      return Status::Ok;
  }
}

namespace {

// A path is shown only when commands work in the process's current directory. For another
// descriptor, or when getcwd fails, the prompt is a bare ">".
std::string Prompt(const Context& context) {
  if (context.directory == AT_FDCWD) {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) return std::string(buf) + ">";
  }
  return ">";
}

}  // namespace

// `pending` carries unread bytes from one line to the next: if a single read brings "DIR
// /B\r\nEXIT\r\n", the second line runs without another read.
int RunSession(int in, const Context& context) {
  std::string pending;
  char buf[4096];
  for (;;) {
    fz::WriteAll(context.out, Prompt(context));
    std::size_t lineEnd;
    bool ended = false;
    while ((lineEnd = pending.find('\n')) == std::string::npos) {
      ssize_t n = read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // A read error ends the session just as the end of input does.
      if (n <= 0) {
        ended = true;
        break;
      }
      pending.append(buf, static_cast<std::size_t>(n));
    }
    if (ended) {
      // A last line without its line end still counts.
      fz::WriteAll(context.out, "\r\n");
      if (!pending.empty()) {
        if (pending.back() == '\r') pending.pop_back();
        RunLine(pending, context);
      }
      return 0;
    }
    std::string line = pending.substr(0, lineEnd);
    pending.erase(0, lineEnd + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A failed command does not end the session; only EXIT does.
    if (RunLine(line, context) == Status::Exit) return 0;
  }
}

ListingCut CutOf(int error) {
  switch (error) {
    case 0:
      return ListingCut::None;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ListingCut::DiskFull;
    case EMFILE:
    case ENFILE:
      return ListingCut::TooManyFiles;
    default:
      return ListingCut::DeviceError;
  }
}

namespace {
constexpr std::pair<ListingCut, int> kCutStatuses[] = {
    {ListingCut::DiskFull, 61}, {ListingCut::TooManyFiles, 67}, {ListingCut::DeviceError, 57}};
}  // namespace

int StatusOf(ListingCut cut) {
  for (auto [c, status] : kCutStatuses)
    if (c == cut) return status;
  return 0;
}

ListingCut CutOfStatus(int status) {
  for (auto [c, s] : kCutStatuses)
    if (s == status) return c;
  return ListingCut::None;
}

int Main(const std::vector<std::string>& arguments, const Context& given) {
  int outputError = 0;
  Context context = given;
  context.outputFailed = [&](int error) {
    outputError = error;
    if (given.outputFailed) given.outputFailed(error);
  };
  if (arguments.empty()) return RunSession(0, context);
  if (!fz::EqualIgnoringAsciiCase(arguments[0], "/C")) {
    Say(context, kInvalidSwitch);
    return 2;
  }
  std::string line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) line += ' ';
    line += arguments[i];
  }
  Status status = RunLine(line, context);
  if (outputError != 0) return StatusOf(CutOf(outputError));
  return status == Status::Failed ? 1 : 0;
}

}  // namespace fzcmd
