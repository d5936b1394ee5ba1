#include "tests/e2e/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace testing_support {
namespace {

void drain(int fd, std::string& into) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
}

// One run, and whether the test did anything to it while it ran (fed its
// input late or signalled it).
struct OneRun {
  ProgramResult result;
  bool acted_on = false;
};

OneRun run_once(const ProgramRun& run) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // A variable the run sets replaces the test's own of that name: the
  // program would otherwise see the first of the two.
  const auto set_by_run = [&](const char* entry) {
    for (const std::string& e : run.env) {
      const std::size_t name_end = e.find('=');
      if (std::strncmp(entry, e.c_str(), name_end + 1) == 0) return true;
    }
    return false;
  };
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    // The test decides what the program sees of its screen and drives.
    if (std::strncmp(*e, "CONVERT_", 8) == 0 || set_by_run(*e)) continue;
    env_strings.emplace_back(*e);
  }
  for (const std::string& e : run.env) env_strings.push_back(e);
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {run.program};
  arg_strings.insert(arg_strings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      ::close(fd);
    }
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) ::_exit(126);
    ::execve(run.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  int input_fd = in_pipe[1];
  const auto feed_input = [&] {
    if (!run.input.empty()) {
      [[maybe_unused]] ssize_t ignored = ::write(input_fd, run.input.data(), run.input.size());
    }
    ::close(input_fd);
    input_fd = -1;
  };
  // A program that ends before its input is written (--help, a refused
  // command line) must not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (!run.input_when) feed_input();
  const bool fed_at_start = input_fd < 0;

  ProgramResult result;
  const auto start = std::chrono::steady_clock::now();
  bool signal_sent = false;
  bool out_open = true;
  bool err_open = true;
  int status = 0;
  bool exited = false;
  while (!exited) {
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
    if (input_fd >= 0 && run.input_when(result.output)) feed_input();
    const bool time_to_signal =
        run.signal_when ? run.signal_when(pid) : elapsed_ms >= run.signal_after_ms;
    if (run.signal_to_send != 0 && !signal_sent && time_to_signal) {
      ::kill(pid, run.signal_to_send);
      signal_sent = true;
    }
    if (elapsed_ms > run.timeout_s * 1000) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
    }
    struct pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                            {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    ::poll(fds, 2, run.signal_when || input_fd >= 0 ? 1 : 10);
    if (fds[0].revents != 0) {
      const std::size_t before = result.output.size();
      drain(out_pipe[0], result.output);
      if (result.output.size() == before) out_open = false;
    }
    if (fds[1].revents != 0) {
      const std::size_t before = result.errors.size();
      drain(err_pipe[0], result.errors);
      if (result.errors.size() == before) err_open = false;
    }
    struct rusage usage {};
    if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
      exited = true;
      result.max_rss_kb = usage.ru_maxrss;
    }
  }
  if (input_fd >= 0) ::close(input_fd);
  // Whatever is still in the pipes.
  while (out_open) {
    const std::size_t before = result.output.size();
    drain(out_pipe[0], result.output);
    out_open = result.output.size() != before;
  }
  while (err_open) {
    const std::size_t before = result.errors.size();
    drain(err_pipe[0], result.errors);
    err_open = result.errors.size() != before;
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  const bool fed_late = !fed_at_start && input_fd < 0;
  return OneRun{std::move(result), signal_sent || fed_late};
}

}  // namespace

ProgramResult run_program(const ProgramRun& run) {
  // Now and then on a busy machine wine ends at once with code 1, saying
  // nothing, before the Windows program has started. Neither program ends
  // so: each tells why it fails. Such a run is tried again, twice at most.
  const bool under_wine = run.program.ends_with("-under-wine");
  for (int attempt = 1;; ++attempt) {
    OneRun once = run_once(run);
    const bool wine_gave_up = under_wine && !once.acted_on && once.result.exit_code == 1 &&
                              once.result.output.empty() && once.result.errors.empty();
    if (!wine_gave_up || attempt == 3) return std::move(once.result);
  }
}

}  // namespace testing_support
