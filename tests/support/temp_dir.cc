/*
 * Makes a folder of its own on construction and removes the whole tree on destruction; the methods
 * between resolve their names below it with operator/. A subfolder needs make_dir before a write
 * into it, since opening a file creates no folders. Construction throws when no folder can be
 * made, while errors in the removal are ignored.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "tests/support/fresh_folder.h"

namespace testing_support {

TempDir::TempDir() {
  // With '/' on every system, as the tests join names to it.
  const std::optional<std::filesystem::path> made = fresh_folder("convert-test-");
  if (!made) throw std::runtime_error("cannot make a temporary folder");
  // Links in the system's temporary path are resolved here, so path() is the real absolute path.
  path_ = std::filesystem::canonical(*made).generic_string();
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only files and directories must not keep the tree alive.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Setting permissions follows a link and would change its target, which may lie outside the
    // tree.
    if (!it->is_symlink()) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::make_dir(const std::string& name) const {
  std::filesystem::create_directories(*this / name);
}

void TempDir::write(const std::string& name, const std::vector<unsigned char>& bytes) const {
  std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> TempDir::read(const std::string& name) const {
  std::ifstream in(*this / name, std::ios::binary);
  // A file that cannot be opened reads as empty, the same as an empty file.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool TempDir::exists(const std::string& name) const {
  std::error_code ignored;
  // The link itself is looked at, so a link whose target is gone still exists.
  return std::filesystem::exists(std::filesystem::symlink_status(*this / name, ignored));
}

std::vector<std::string> TempDir::list(const std::string& name) const {
  std::vector<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(name.empty() ? path_ : *this / name)) {
    names.push_back(entry.path().filename().string());
  }
  // The system lists a directory in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
