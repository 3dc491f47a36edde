// Test support: a file's extended attributes read and set directly, and its
// access list read and set with the acl package's getfacl and setfacl.
#pragma once

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace fz::testing {

// Every extended attribute of a file, by name (its access list is
// system.posix_acl_access), as the caller may see them.
inline std::map<std::string, std::string> AttributesOf(const std::filesystem::path& path) {
  std::map<std::string, std::string> attributes;
  std::vector<char> names(1 << 16), value(1 << 16);
  ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
  EXPECT_GE(n, 0) << path;
  for (ssize_t i = 0; i < n;) {
    std::string name(names.data() + i);
    ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    EXPECT_GE(size, 0) << path << " " << name;
    attributes[name] = std::string(value.data(), size < 0 ? 0 : size);
    i += static_cast<ssize_t>(name.size()) + 1;
  }
  return attributes;
}

inline void SetAttributeOf(const std::filesystem::path& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << path << " " << name;
}

// setfacl with these arguments (scripts/setup installs it for the tests).
inline void Setfacl(const std::vector<std::string>& arguments) {
  RunResult r = RunProgram("/usr/bin/setfacl", arguments);
  ASSERT_EQ(r.exitStatus, 0) << "setfacl: " << r.err;
}

// The access list as getfacl shows it, numeric ids, without the header that
// names the file.
inline std::string Getfacl(const std::filesystem::path& path) {
  RunResult r = RunProgram("/usr/bin/getfacl", {"--omit-header", "--numeric", path.string()});
  EXPECT_EQ(r.exitStatus, 0) << "getfacl: " << r.err;
  return r.out;
}

}  // namespace fz::testing
