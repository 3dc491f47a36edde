// Test support: everything under a directory as one comparable value, to
// show that a command created, deleted, renamed or changed nothing else.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/run_program.h"

namespace fz::testing {

// Relative path -> "file:" + content, "dir", or "link:" + target.
inline std::map<std::string, std::string> SnapshotTree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    fs::file_status st = it->symlink_status();
    if (fs::is_symlink(st)) tree[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st)) tree[rel] = "dir";
    else if (fs::is_regular_file(st)) tree[rel] = "file:" + ReadFileBytes(it->path());
    else tree[rel] = "other";
  }
  return tree;
}

}  // namespace fz::testing
