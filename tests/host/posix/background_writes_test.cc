#include "host/posix/background_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/threads.h"

namespace host {
namespace {

using testing_support::held_signals;
using testing_support::holds;
using testing_support::TempDir;
using testing_support::threads_named;

std::vector<std::uint8_t> pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
  return bytes;
}

// The file behind `fd`, opened for writing, whatever was written before the
// background writes began, then every byte they took, in order: writes of
// any size, across and within the chunks, with the data started for the
// disk in steps that fall anywhere.
TEST(BackgroundWrites, EveryByteTakenIsWrittenInOrderWhateverTheSizesOfTheWrites) {
  const std::size_t sizes[] = {1,
                               7,
                               BackgroundWrites::kChunkSize - 1,
                               BackgroundWrites::kChunkSize,
                               BackgroundWrites::kChunkSize + 1,
                               300000};
  for (const std::size_t size : sizes) {
    TempDir dir;
    const int fd = ::open((dir / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<std::uint8_t> before = pattern(1000, 3);
    ASSERT_EQ(::write(fd, before.data(), before.size()), 1000);
    const std::vector<std::uint8_t> data = pattern(1100000, static_cast<int>(size));
    {
      const std::unique_ptr<BackgroundWrites> writes =
          BackgroundWrites::start(fd, before.size(), 100000);
      ASSERT_TRUE(writes);
      for (std::size_t at = 0; at < data.size(); at += size) {
        ASSERT_TRUE(writes->write(data.data() + at, std::min(size, data.size() - at))) << size;
      }
      EXPECT_TRUE(writes->finish()) << size;
    }
    ::close(fd);
    std::vector<std::uint8_t> expected = before;
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(dir.read("new"), expected) << size;
  }
}

// A write that fails on the thread is told by the writes that follow, at
// the latest once they wait for its chunk, and by finish() with its errno.
TEST(BackgroundWrites, AFailedWriteIsToldByTheWritesThatFollowAndByFinish) {
  TempDir dir;
  dir.write("old", {1, 2, 3});
  // Opened for reading, the file refuses every write.
  const int fd = ::open((dir / "old").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::unique_ptr<BackgroundWrites> writes = BackgroundWrites::start(fd, 0, 1u << 20);
  ASSERT_TRUE(writes);
  const std::vector<std::uint8_t> chunk = pattern(BackgroundWrites::kChunkSize, 1);
  std::size_t chunks_taken = 0;
  while (chunks_taken < BackgroundWrites::kChunks + 2 &&
         writes->write(chunk.data(), chunk.size())) {
    ++chunks_taken;
  }
  EXPECT_LE(chunks_taken, BackgroundWrites::kChunks);
  errno = 0;
  EXPECT_FALSE(writes->finish());
  EXPECT_EQ(errno, EBADF);
  ::close(fd);
  EXPECT_EQ(dir.read("old"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// The threads of this process by the name the system shows, as their
// numbers.
// An ending signal goes to the program's own thread, whose handler takes
// the temporary files away, and whose held signals stand as they were.
TEST(BackgroundWrites, TheThreadTakesNoSignalAndTheProgramsHeldSignalsStand) {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  if (!std::ifstream("/proc/self/task/" + self + "/status")) {
    GTEST_SKIP() << "needs /proc to see the threads";
  }
  TempDir dir;
  const int fd = ::open((dir / "new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::uint64_t held_before = held_signals(self);
  const std::unique_ptr<BackgroundWrites> writes = BackgroundWrites::start(fd, 0, 1u << 20);
  ASSERT_TRUE(writes);
  // A thread starts with every signal held until it runs, and names itself
  // once it does: once the first chunk is written, the thread holds what it
  // holds while it writes.
  const std::vector<std::uint8_t> chunk = pattern(BackgroundWrites::kChunkSize, 1);
  for (std::size_t i = 0; i <= BackgroundWrites::kChunks; ++i) {
    ASSERT_TRUE(writes->write(chunk.data(), chunk.size()));
  }
  const std::vector<std::string> started = threads_named(BackgroundWrites::kThreadName);
  ASSERT_EQ(started.size(), 1u);
  const std::uint64_t held = held_signals(started[0]);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ}) {
    EXPECT_TRUE(holds(held, signal)) << signal;
  }
  EXPECT_EQ(held_signals(self), held_before);
  EXPECT_TRUE(writes->finish());
  ::close(fd);
}

}  // namespace
}  // namespace host
