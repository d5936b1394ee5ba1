#include "host/posix/unnamed_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace host {
namespace {

using testing_support::held_signals;
using testing_support::holds;
using testing_support::TempDir;
using testing_support::threads_named;

// A directory held open, with the identity the files made there are asked
// for by.
class HeldDirectory {
 public:
  explicit HeldDirectory(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    struct stat info {};
    if (fd_ >= 0 && ::fstat(fd_, &info) == 0) {
      identity_ = {static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino)};
    }
  }
  ~HeldDirectory() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;

  int fd() const { return fd_; }
  const DirectoryIdentity& identity() const { return identity_; }

 private:
  int fd_;
  DirectoryIdentity identity_;
};

// A file made ahead in `dir`, once the thread has one ready; -1 when none
// came within a long while.
int next_ready(UnnamedFiles& files, const HeldDirectory& dir) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const int fd = files.take(dir.fd(), dir.identity());
    if (fd >= 0 || std::chrono::steady_clock::now() > give_up) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int open_descriptors() {
  int count = 0;
  if (DIR* open_files = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(open_files)) count += entry->d_name[0] != '.';
    ::closedir(open_files);
  }
  return count;
}

// What a file made ahead is: new, without a name, open for writing on the
// directory's file system, and of the mode the process gives a new file;
// linked into its directory, it holds what was written.
TEST(UnnamedFiles, FromTheSecondAskingOnAFileIsReadyInTheDirectoryAsked) {
  TempDir temp;
  const HeldDirectory dir(temp.path());
  ASSERT_GE(dir.fd(), 0);
  UnnamedFiles files;
  EXPECT_EQ(files.take(dir.fd(), dir.identity()), -1);
  const int fd = next_ready(files, dir);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_nlink, 0u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_dev), dir.identity().file_system);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  ASSERT_EQ(::write(fd, "new", 3), 3);
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), dir.fd(), "A.R89", AT_SYMLINK_FOLLOW), 0);
  ::close(fd);
  EXPECT_EQ(temp.read("A.R89"), (std::vector<unsigned char>{'n', 'e', 'w'}));
}

// A new file takes its group (and default permissions) from the directory it
// is made in: one made ahead for another directory is never handed out.
TEST(UnnamedFiles, AFileMadeForOneDirectoryIsNeverHandedOutForAnother) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory another group";
  TempDir temp;
  temp.make_dir("first");
  temp.make_dir("second");
  constexpr gid_t kSecondsGroup = 1;
  ASSERT_EQ(::chown((temp / "second").c_str(), static_cast<uid_t>(-1), kSecondsGroup), 0);
  ASSERT_EQ(::chmod((temp / "second").c_str(), 02777), 0);
  const HeldDirectory first(temp / "first");
  const HeldDirectory second(temp / "second");
  UnnamedFiles files;
  files.take(first.fd(), first.identity());
  // Files for the first directory wait ready when the second is asked for.
  const int made_first = next_ready(files, first);
  ASSERT_GE(made_first, 0);
  ::close(made_first);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(files.take(second.fd(), second.identity()), -1);
  for (std::size_t i = 0; i < 3 * UnnamedFiles::kReady; ++i) {
    const int fd = next_ready(files, second);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(info.st_gid, kSecondsGroup) << "file " << i;
    ::close(fd);
  }
}

// Files made ahead and never taken are gone at the end, descriptors and all.
TEST(UnnamedFiles, NothingIsLeftOpenOfTheFilesNeverTaken) {
  TempDir temp;
  const HeldDirectory dir(temp.path());
  const int before = open_descriptors();
  {
    UnnamedFiles files;
    files.take(dir.fd(), dir.identity());
    const int taken = next_ready(files, dir);
    ASSERT_GE(taken, 0);
    ::close(taken);
    // The thread fills every place, the directory's own descriptor beside.
    const int full = before + static_cast<int>(UnnamedFiles::kDescriptors);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (open_descriptors() < full && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(open_descriptors(), before);
}

// An ending signal goes to the program's own thread, whose handler takes
// the temporary files away, and whose held signals stand as they were.
TEST(UnnamedFiles, TheThreadTakesNoSignalAndTheProgramsHeldSignalsStand) {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  if (!std::ifstream("/proc/self/task/" + self + "/status")) {
    GTEST_SKIP() << "needs /proc to see the threads";
  }
  TempDir temp;
  const HeldDirectory dir(temp.path());
  const std::uint64_t held_before = held_signals(self);
  UnnamedFiles files;
  files.take(dir.fd(), dir.identity());
  // Once a file is ready, the thread has named itself.
  const int fd = next_ready(files, dir);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::vector<std::string> started = threads_named(UnnamedFiles::kThreadName);
  ASSERT_EQ(started.size(), 1u);
  const std::uint64_t held = held_signals(started[0]);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ}) {
    EXPECT_TRUE(holds(held, signal)) << signal;
  }
  EXPECT_EQ(held_signals(self), held_before);
}

}  // namespace
}  // namespace host
