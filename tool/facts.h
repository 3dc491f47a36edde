// The tool's facts: the bytes it puts in front of a file, the two names it
// keeps in the current directory, and everything it tells the user. Each is
// written here once; the tests, the benchmark, the man page and the package
// take them from here (the build reads the three literals below: keep each on
// a line of its own, as it is).
#pragma once

#include <string_view>

// Literals, so that the texts built from them are literals too.
#define FZ_TAG "%AO"
#define FZ_WORK_LIST "TEMP.DIR"
#define FZ_HOLDING_FILE "TEMP.TMP"
#define FZ_RUN_DIRECTORY ".fenzulik-run"

namespace fz {

// What a tagged file starts with.
inline constexpr std::string_view kTag = FZ_TAG;

// The scratch files: the work list, the names that the list file's lines
// expand to; and the holding file, which keeps a file's former content once
// it is tagged, until the next file's turn.
inline constexpr std::string_view kWorkListName = FZ_WORK_LIST;
inline constexpr std::string_view kHoldingName = FZ_HOLDING_FILE;
// The run's own directory beside them, while files are in flight: their
// copies, their former contents until the exchange is durable, and the
// record that lets a run stopped part-way be finished when run again.
inline constexpr std::string_view kRunDirectoryName = FZ_RUN_DIRECTORY;

// The commands the interpreter runs for the tool: a line's listing is the
// line between these two; the delete clears the holding name.
inline constexpr std::string_view kListCommand = "DIR /B ";
inline constexpr std::string_view kAppendToWorkList = ">>" FZ_WORK_LIST;
inline constexpr std::string_view kDeleteHolding = "DEL " FZ_HOLDING_FILE;

// The usage text, a line each, printed for an empty command tail.
inline constexpr std::string_view kUsage[] = {
    "USAGE: fenzulik.exe < filename.dir > ",
    "",
    "** filename.dir is a file that lists the names of the files",
    "** that you want to add " FZ_TAG ".  (wildcards are acceptable)",
};

// Printed, and the run ended, where the list file (or the work list) is empty.
inline constexpr std::string_view kEmptyFile = "EMPTY FILE";

// A file left as it is: its line is followed by the prefix and why.
inline constexpr std::string_view kPassedOver = "  passed over: ";
namespace notice {
inline constexpr std::string_view kNotHere = "not a file of the current directory";
inline constexpr std::string_view kElsewhere = "listed from another directory";
inline constexpr std::string_view kOwnOutput = "this run's own output goes to it";
inline constexpr std::string_view kLeased = "another process holds a lease on it";
inline constexpr std::string_view kChanged = "another process changed it meanwhile";
inline constexpr std::string_view kWriting = "another process writes to it";
inline constexpr std::string_view kCopyChanged = "another process changed its tagged copy meanwhile";
inline constexpr std::string_view kHoldingThere = FZ_HOLDING_FILE " is still there";
inline constexpr std::string_view kOwner = "its owner or group cannot be kept";
inline constexpr std::string_view kAccessList = "its access list cannot be kept";
inline constexpr std::string_view kAttributes = "its extended attributes cannot be kept";
inline constexpr std::string_view kPermissions = "its permission bits cannot be kept";
inline constexpr std::string_view kMounted = "a file system is mounted on its name";
}  // namespace notice

// Said when another process's file stands under the holding name: it is
// neither deleted nor replaced.
inline constexpr std::string_view kHoldingKept = "  " FZ_HOLDING_FILE " is not this run's: kept as it is";
// When it came there at the very instant of the delete and could not go
// back: it is kept in the run's directory under this name and a number.
inline constexpr std::string_view kHoldingKeptIn =
    "  another process's " FZ_HOLDING_FILE " is kept as " FZ_RUN_DIRECTORY "/";
inline constexpr std::string_view kKeptPrefix = "kept.";

// A run again where a run was stopped part-way.
inline constexpr std::string_view kFinishing = "  finishing an interrupted run: ";
inline constexpr std::string_view kOtherList =
    "  the list file is not the interrupted run's: that run is finished, run again for this list";
// What stands under the run directory's name is not to be trusted: the run
// ends (75) before anything is written.
inline constexpr std::string_view kRunDirectoryRefused = "  " FZ_RUN_DIRECTORY " ";
// Nor is a work list that another user owns or may write: the run ends (75)
// before anything is listed, followed by one of the first two reasons below.
inline constexpr std::string_view kWorkListRefused = "  " FZ_WORK_LIST " ";
namespace refused {
inline constexpr std::string_view kNotADirectory =
    "is not a directory of this tool's: remove it, then run again";
inline constexpr std::string_view kOtherOwner = "belongs to another user: remove it, then run again";
inline constexpr std::string_view kOthersMayWrite =
    "may be written by other users: remove it, then run again";
inline constexpr std::string_view kBadRecord = "holds a record that is not whole: remove it, then run again";
}  // namespace refused

}  // namespace fz
