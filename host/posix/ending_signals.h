// The signals that end a program by default, for the programs that must
// take a temporary file away (or give the terminal back) before they end.
#pragma once

#include <signal.h>

#include <initializer_list>

namespace host {

// Every signal whose default ends the process and that a handler can catch,
// the program's own faults and the real-time signals among them.
sigset_t ending_signals();

// Gives `signal_number` to `action` only while its action is still the
// default: one that the caller ignores (as nohup does) stays ignored, and a
// handler installed before, such as a sanitizer's, stays.
void catch_if_default(int signal_number, const struct sigaction& action);

// Runs `handler` on each ending signal, and on each of `also`, once: the
// action is reset to the default on entry, so that the handler, raising the
// signal again, ends the process as it would have ended; every ending
// signal is held while it runs, so that none breaks into its cleanup.
void catch_ending_signals(void (*handler)(int), std::initializer_list<int> also = {});

// While it lives, every signal is held on this thread, so that the threads
// started meanwhile start holding them all: each signal then still reaches
// the program's own thread, whose handlers and held signals stand as they
// were once it goes.
class EverySignalHeld {
 public:
  EverySignalHeld();
  ~EverySignalHeld();
  EverySignalHeld(const EverySignalHeld&) = delete;
  EverySignalHeld& operator=(const EverySignalHeld&) = delete;

  // False when the signals could not be held.
  bool held() const { return held_; }

 private:
  sigset_t before_{};
  bool held_ = false;
};

}  // namespace host
