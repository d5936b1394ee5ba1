/*
 * Builds the set of ending signals and installs one handler for those still at their default
 * action; a separate guard blocks signals on the current thread and restores its former mask on
 * destruction.
 */
#include "host/posix/ending_signals.h"

#include <pthread.h>

namespace host {
namespace {

constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

}  // namespace

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  // The real-time bounds are not constants in glibc, so they cannot stand in the array above.
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

void catch_if_default(int signal_number, const struct sigaction& action) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  // With SA_SIGINFO set, the handler is in sa_sigaction, so sa_handler is compared only without
  // it.
  if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
    ::sigaction(signal_number, &action, nullptr);
  }
}

void catch_ending_signals(void (*handler)(int), std::initializer_list<int> also) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESETHAND;
  action.sa_mask = ending_signals();
  for (int signal_number : also) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kEndingSignals) catch_if_default(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_if_default(signal_number, action);
  }
  // A signal also listed above has the handler by now and is left as it is.
  for (int signal_number : also) catch_if_default(signal_number, action);
}

EverySignalHeld::EverySignalHeld() {
  sigset_t every;
  sigfillset(&every);
  held_ = ::pthread_sigmask(SIG_BLOCK, &every, &before_) == 0;
}

EverySignalHeld::~EverySignalHeld() {
  // Setting the whole saved mask, not unblocking, keeps signals held that were held before.
  if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace host
