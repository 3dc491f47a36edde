// Small files of the run's own, written whole and read whole: what the run
// keeps of itself on disk beside the files it works on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fz {

// The bytes of the regular file of a full name (a link is not followed), up
// to `most`; none when it is missing, not a regular file, or longer.
std::optional<std::string> ReadWholeFile(const std::string& fullName, std::uint64_t most);
// Makes the file of a full name with these bytes (its owner's alone), left
// open on channel `number` and then set aside (as SetChannelAside does) for
// a flush shared with other files; none, with nothing made, when any entry
// of that name is there. A failed write raises as a channel's would (61 for
// a full disk).
std::optional<int> WriteNewFileSetAside(const std::string& fullName, std::string_view bytes,
                                        std::int16_t number);
// The first `length` bytes of the regular file of a full name (fewer when it
// is shorter); none when it is missing or not a regular file.
std::optional<std::string> ReadFileStart(const std::string& fullName, std::uint64_t length);
// The held file's first `length` bytes, read through its descriptor from
// the start (before it is read line by line), appended to `bytes`.
void ReadHeldFile(std::uint64_t length, std::string& bytes);

}  // namespace fz
