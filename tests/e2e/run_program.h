// Runs the built converter as a user would, in a directory of our choosing,
// with no terminal: standard input empty, standard output captured.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  bool timed_out = false;
  std::string output;   // standard output
  std::string errors;   // standard error
  long max_rss_kb = 0;  // the peak resident size
};

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // NAME=value, added to the test's own environment
  std::string input;             // fed to standard input, which then ends
  // When set, standard input is held open and `input` is written only once
  // this says so, given the output so far (polled every few milliseconds).
  std::function<bool(const std::string& output)> input_when;
  int timeout_s = 30;
  // Sent once `signal_when`, given the program's process id, says so
  // (polled every few milliseconds), or after `signal_after_ms` when there
  // is no such test.
  int signal_to_send = 0;
  int signal_after_ms = 0;
  std::function<bool(int pid)> signal_when;
};

ProgramResult run_program(const ProgramRun& run);

}  // namespace testing_support
