// The threads that share a large return's pass 2 on Linux: how many the
// run may keep at work, and that no signal reaches them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <array>
#include <thread>
#include <vector>

#include "host/posix/linux_host.h"

namespace host {
namespace {

bool same_signals(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
  }
  return true;
}

TEST(WorkerThreads, TheyTakeNoSignalAndTheProgramsHeldSignalsStand) {
  LinuxDrives drives;
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  std::array<sigset_t, 3> held{};
  std::vector<std::thread> threads = drives.start_threads(
      3, [&](int i) { ::pthread_sigmask(SIG_BLOCK, nullptr, &held[static_cast<std::size_t>(i)]); });
  ASSERT_EQ(threads.size(), 3u);
  for (std::thread& thread : threads) thread.join();
  for (const sigset_t& set : held) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ}) {
      EXPECT_EQ(sigismember(&set, signal), 1) << signal;
    }
  }
  sigset_t after;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  EXPECT_TRUE(same_signals(before, after));
}

// `taskset` and a container's limits leave a run fewer processors than the
// machine has: the run keeps no more threads at work than it may use.
TEST(WorkerThreads, TheRunCountsOnlyTheProcessorsItMayRunOn) {
  LinuxDrives drives;
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(drives.processors(), CPU_COUNT(&all));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int on_one = drives.processors();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(on_one, 1);
}

}  // namespace
}  // namespace host
