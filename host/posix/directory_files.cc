/*
 * Walks host directories through open descriptors: a root is opened by its path, and a directory
 * below it by a single name relative to its parent's descriptor, so a rename higher up does not
 * lead the walk astray. Listing, stat and link reading work from the same descriptors. The path of
 * a descriptor comes from the kernel, or else from a map that the opens fill and close_directory
 * clears, so descriptors must be given back there.
 */
#include "host/posix/directory_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "host/posix/file_streams.h"

namespace host {
namespace {

// Whether the kernel told the path of a directory, and the path: none once
// the directory was removed. It cannot tell without /proc.
struct KernelPath {
  bool told = false;
  std::optional<std::string> path;
};

KernelPath kernel_path(int dir) {
  char real[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t size = ::readlink(self.c_str(), real, sizeof real - 1);
  if (size <= 0 || real[0] != '/') return {};
  // readlink writes no terminator, so the returned size alone bounds the text.
  std::string path(real, static_cast<std::size_t>(size));
  // The kernel marks a removed directory with this suffix: `/srv/a (deleted)` yields told without
  // a path, which keeps current_path from falling back on the stored one.
  if (path.ends_with(" (deleted)")) return {true, std::nullopt};
  return {true, std::move(path)};
}

bool names_directory(const std::string& path, int dir) {
  struct stat named {};
  struct stat held {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(dir, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

class HostDirectoryFiles final : public DirectoryFiles {
 public:
  std::optional<Root> open_root(const std::string& host_dir) override {
    const int dir = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
      tell_if_the_system_failed("open", host_dir);
      return std::nullopt;
    }
    // The path of the directory actually opened, as the kernel knows it.
    std::optional<std::string> real = kernel_path(dir).path;
    char resolved[PATH_MAX];
    if (!real && ::realpath(host_dir.c_str(), resolved) != nullptr) real = resolved;
    if (!real) {
      ::close(dir);
      return std::nullopt;
    }
    // Stored as a copy first, since the move into Root leaves the string unspecified.
    found_by_[dir] = *real;
    return Root{dir, std::move(*real)};
  }

  std::optional<std::string> current_path(int dir) override {
    KernelPath now = kernel_path(dir);
    if (now.told) return std::move(now.path);
    // Without /proc, the path it was found by, as long as that still
    // names it.
    const auto found = found_by_.find(dir);
    if (found == found_by_.end() || !names_directory(found->second, dir)) return std::nullopt;
    return found->second;
  }

  int open_directory(int dir, const std::string& name) override {
    const int opened = open_beneath(dir, name, O_RDONLY | O_DIRECTORY);
    if (opened < 0) {
      tell_if_the_system_failed("open", name);
      return opened;
    }
    if (const auto parent = found_by_.find(dir); parent != found_by_.end()) {
      // A parent of `/` already ends in a slash: with `etc` it gives `/etc`, while `/srv` with `a`
      // gives `/srv/a`.
      found_by_[opened] = parent->second + (parent->second.ends_with('/') ? "" : "/") + name;
    }
    return opened;
  }

  void close_directory(int dir) override {
    // The system reuses descriptor numbers, so an entry left behind could lend its path to a later
    // directory.
    found_by_.erase(dir);
    ::close(dir);
  }

  std::vector<std::string> read_names(int dir) override {
    std::vector<std::string> names;
    // A descriptor of its own, so that reading moves no shared position.
    const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (listing == nullptr) {
      tell_if_the_system_failed("read", "a directory");
      // Closed by hand only here: once fdopendir succeeds, the listing owns the descriptor and
      // closedir closes it.
      if (copy >= 0) ::close(copy);
      return names;
    }
    while (const dirent* item = ::readdir(listing)) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    return names;
  }

  std::optional<HostStat> stat_entry(int dir, const std::string& name) override {
    struct stat info {};
    // A link is examined itself, not its target, so it comes out with `link` set and kind `other`.
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    HostStat stat;
    stat.link = S_ISLNK(info.st_mode);
    stat.kind = S_ISREG(info.st_mode)   ? EntryKind::file
                : S_ISDIR(info.st_mode) ? EntryKind::directory
                                        : EntryKind::other;
    stat.mode = info.st_mode & 07777;
    stat.owner = info.st_uid;
    stat.group = info.st_gid;
    return stat;
  }

  std::optional<std::string> read_link(int dir, const std::string& name) override {
    char target[PATH_MAX];
    const ssize_t size = ::readlinkat(dir, name.c_str(), target, sizeof target);
    // readlinkat cuts a long target without an error, so a completely filled buffer may hold only
    // part of it and is refused.
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(size));
  }

 private:
  // The path each open directory was found by, for a system without /proc.
  std::map<int, std::string> found_by_;
};

}  // namespace

std::unique_ptr<DirectoryFiles> host_directory_files() {
  return std::make_unique<HostDirectoryFiles>();
}

}  // namespace host
