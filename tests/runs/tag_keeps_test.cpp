// What a tagged file keeps besides its content, run as the real program on
// real files, as root and as an unprivileged user: its access list and
// extended attributes (and none the directory would give a new file), its
// special bits, or else the file is passed over untouched; and a file of any
// size.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/attributes.h"
#include "tests/support/fixtures.h"
#include "tests/support/other_user.h"
#include "tests/support/run_program.h"

namespace fz::testing {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
};

// The program run on the list file L in `dir`, as nobody when asked (the
// tests then run as root), its standard output caught.
Outcome RunTool(const std::string& tool, const fs::path& dir, bool asNobody) {
  RunOptions options;
  options.directory = dir;
  options.stderrFile = "/dev/null";
  options.inChild = [asNobody] { return !asNobody || DropToNobody(); };
  RunResult r = RunProgram(tool, {"L"}, options);
  Outcome outcome;
  outcome.status = r.exitStatus;
  outcome.out = r.out;
  return outcome;
}

// What the tests compare of a file besides its content.
struct Kept {
  unsigned mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::map<std::string, std::string> attributes;
  std::string acl;
  bool operator==(const Kept&) const = default;
};

Kept KeptOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_mode & 07777u, st.st_uid, st.st_gid, AttributesOf(path), Getfacl(path)};
}

void PrintTo(const Kept& k, std::ostream* os) {
  *os << "mode " << std::oct << k.mode << std::dec << ", owner " << k.owner << ":" << k.group << ", acl\n"
      << k.acl << "attributes:";
  for (const auto& [name, value] : k.attributes) *os << " " << name << "(" << value.size() << " bytes)";
}

const std::string kContent = "recorded by cam1\n";

void Chown(const fs::path& path, uid_t owner, gid_t group) {
  ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path;
}

TEST(TagKeeps, TheAccessListAndExtendedAttributesAreKeptAndNoneTheDirectoryWouldGive) {
  struct Case {
    const char* what;
    bool rootOnly;  // attributes only root may see
    std::function<void(const fs::path& dir, const fs::path& file)> prepare;
  };
  const std::vector<Case> cases = {
      {"an access list that shuts the group out", false,
       [](const fs::path&, const fs::path& f) { Setfacl({"-m", "g::---,u:65534:r--", f.string()}); }},
      {"user attributes, one empty and one long", false,
       [](const fs::path&, const fs::path& f) {
         SetAttributeOf(f, "user.origin", "cam1");
         SetAttributeOf(f, "user.empty", "");
         SetAttributeOf(f, "user.long", std::string(3000, 'v'));
       }},
      {"more attribute names than a short list holds", false,
       [](const fs::path&, const fs::path& f) {
         for (int i = 0; i < 80; ++i) SetAttributeOf(f, "user.name_of_attribute_" + std::to_string(i), "v");
       }},
      {"a directory's default list, and none of the file's own", false,
       [](const fs::path& d, const fs::path&) { Setfacl({"-d", "-m", "u:65534:rw", d.string()}); }},
      {"a directory's default list, and the file's own", false,
       [](const fs::path& d, const fs::path& f) {
         Setfacl({"-m", "g::---,u:65534:r--", f.string()});
         Setfacl({"-d", "-m", "u:65534:rw,g::rwx", d.string()});
       }},
      {"a trusted attribute", true,
       [](const fs::path&, const fs::path& f) { SetAttributeOf(f, "trusted.origin", "cam1"); }},
      // Revision 2, effective, CAP_NET_RAW permitted: a write to the file
      // takes it off.
      {"file capabilities", true,
       [](const fs::path&, const fs::path& f) {
         SetAttributeOf(f, "security.capability", std::string("\x01\0\0\x02\0\x20\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
       }},
  };
  const ProgramsForOthers programs{"fenzulik"};
  const std::string tool = programs.Path("fenzulik");
  TempDir probe;
  chmod(probe.path().c_str(), 0777);
  std::string whyNot = WhyNobodyCannot(X_OK, tool);
  if (whyNot.empty()) whyNot = WhyNobodyCannot(W_OK | X_OK, probe.path());
  for (bool asNobody : {false, true}) {
    // Run as another user, or when nobody cannot reach the files, the
    // unprivileged runs are left out, and say so.
    if (asNobody && geteuid() != 0) continue;
    if (asNobody && !whyNot.empty()) GTEST_SKIP() << whyNot;
    for (const Case& c : cases) {
      if (c.rootOnly && (asNobody || geteuid() != 0)) continue;
      SCOPED_TRACE(std::string(c.what) + (asNobody ? ", as nobody" : ""));
      TempDir dir;
      const fs::path file = dir / "f.dat";
      WriteFileBytes(file, kContent);
      WriteFileBytes(dir / "L", "f.dat\r\n");
      chmod(file.c_str(), 0640);
      if (asNobody)
        for (const fs::path& p : {dir.path(), file, dir / "L"}) Chown(p, kNobody, kNobody);
      c.prepare(dir.path(), file);
      const Kept before = KeptOf(file);

      Outcome run = RunTool(tool, dir.path(), asNobody);
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(run.out.find("passed over"), std::string::npos) << run.out;
      EXPECT_EQ(ReadFileBytes(file), Tagged(kContent));
      EXPECT_EQ(KeptOf(file), before);
    }
  }
}

TEST(TagKeeps, WhatTheSystemWillNotGiveTheCopyPassesTheFileOverUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make these files for an unprivileged run";
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& file)> prepare;
    std::string notice;
  };
  // A group nobody is not in.
  constexpr gid_t kOtherGroup = 4242;
  const std::vector<Case> cases = {
      // New files of a setgid directory get its group: no change of group is
      // asked, and the bit is dropped for a runner outside the group.
      {"a setgid bit for a group the runner is not in",
       [](const fs::path& d, const fs::path& f) {
         Chown(d, kNobody, kOtherGroup);
         chmod(d.c_str(), 02777);
         Chown(f, kNobody, kOtherGroup);
         chmod(f.c_str(), 02755);
       },
       PassedOver(notice::kPermissions)},
      {"a security attribute only a privileged process may set",
       [](const fs::path&, const fs::path& f) { SetAttributeOf(f, "security.fenzulik", "label"); },
       PassedOver(notice::kAttributes)},
  };
  const ProgramsForOthers programs{"fenzulik"};
  const std::string tool = programs.Path("fenzulik");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "f.dat";
    WriteFileBytes(file, kContent);
    WriteFileBytes(dir / "L", "f.dat\r\n");
    for (const fs::path& p : {dir.path(), file, dir / "L"}) Chown(p, kNobody, kNobody);
    chmod(file.c_str(), 0644);
    for (const std::string& why : {WhyNobodyCannot(X_OK, tool), WhyNobodyCannot(W_OK | X_OK, dir.path())})
      if (!why.empty()) GTEST_SKIP() << why;
    c.prepare(dir.path(), file);
    const Kept before = KeptOf(file);
    struct stat was {};
    ASSERT_EQ(lstat(file.c_str(), &was), 0);

    Outcome run = RunTool(tool, dir.path(), true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(c.notice), std::string::npos) << run.out;
    EXPECT_EQ(ReadFileBytes(file), kContent);
    EXPECT_EQ(KeptOf(file), before);
    struct stat now {};
    ASSERT_EQ(lstat(file.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
  }
}

std::string BytesAt(const fs::path& path, off_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ssize_t n = fd < 0 ? -1 : pread(fd, bytes.data(), count, offset);
  if (fd >= 0) close(fd);
  bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return bytes;
}

void PutBytesAt(const fs::path& path, off_t offset, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(TagKeeps, AFileOfTwoGibibytesAndMoreIsTaggedLikeAnyOther) {
  constexpr off_t kTwoGiB = off_t{2} << 30;
  constexpr off_t kSize = kTwoGiB + 4096;
  TempDir dir;
  struct statvfs room {};
  ASSERT_EQ(statvfs(dir.path().c_str(), &room), 0);
  // The tagged copy is written out in full; the file itself stays sparse.
  if (static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < (3ull << 30))
    GTEST_SKIP() << "less than 3 GiB free under " << dir.path();
  const fs::path file = dir / "big.bin";
  const std::string head = "head", across = "across 2 GiB", tail = "the last bytes";
  WriteFileBytes(file, "");
  ASSERT_EQ(truncate(file.c_str(), kSize), 0);
  PutBytesAt(file, 0, head);
  PutBytesAt(file, kTwoGiB - 6, across);
  PutBytesAt(file, kSize - static_cast<off_t>(tail.size()), tail);
  WriteFileBytes(dir / "L", "big.bin\r\n");
  RunOptions options;
  options.directory = dir.path();

  RunResult r = RunProgram(BuildPath("fenzulik"), {"L"}, options);
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  constexpr off_t kTagBytes = static_cast<off_t>(kTag.size());
  EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(kSize + kTagBytes));
  EXPECT_EQ(BytesAt(file, 0, kTag.size() + head.size()), Tagged(head));
  EXPECT_EQ(BytesAt(file, kTwoGiB - 6 + kTagBytes, across.size()), across);
  EXPECT_EQ(BytesAt(file, kSize + kTagBytes - static_cast<off_t>(tail.size()), tail.size() + 1), tail);
  EXPECT_EQ(fs::file_size(dir / "TEMP.TMP"), static_cast<std::uintmax_t>(kSize));
}

}  // namespace
}  // namespace fz::testing
