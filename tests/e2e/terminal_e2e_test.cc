// The screen as the user sees it: on a real terminal, where tmux runs a
// shell in a pane of a given size, the test types at its prompt and reads
// the pane back; and as plain lines in a pipe, read while the program runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/run_program.h"
#include "tests/support/damaged_returns.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/usage_rows.h"

extern char** environ;

namespace {

using testing_support::kUsageRows;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::TempDir;

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

std::string run_capture(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ::pclose(pipe);
  return output;
}

class Pane {
 public:
  Pane(const TempDir& dir, int columns, int rows) : socket_(dir / "tmux.sock") {
    const std::string bin = std::filesystem::path(CONVERT_BINARY).parent_path().string();
    const std::string shell = "env -i PATH=" + shell_quote(bin + ":/usr/bin:/bin") +
                              " HOME=" + shell_quote(dir.path()) +
                              // No history file: the shell writes one as the pane is killed,
                              // which can come after the folder was emptied and keep it.
                              " HISTFILE= TERM=xterm PS1='$ ' bash --norc --noprofile";
    started_ = std::system(("tmux -S " + shell_quote(socket_) + " new-session -d -x " +
                            std::to_string(columns) + " -y " + std::to_string(rows) + " -c " +
                            shell_quote(dir.path()) + " " + shell_quote(shell))
                               .c_str()) == 0;
  }
  ~Pane() { std::system(("tmux -S " + shell_quote(socket_) + " kill-server 2>/dev/null").c_str()); }

  bool started() const { return started_; }

  void type(const std::string& keys, bool enter = true) {
    std::system(("tmux -S " + shell_quote(socket_) + " send-keys -l " + shell_quote(keys)).c_str());
    if (enter) std::system(("tmux -S " + shell_quote(socket_) + " send-keys Enter").c_str());
  }
  void key(const std::string& name) {
    std::system(("tmux -S " + shell_quote(socket_) + " send-keys " + name).c_str());
  }

  // The pane made `rows` high, as a user drags the window's edge.
  void resize(int rows) {
    std::system(
        ("tmux -S " + shell_quote(socket_) + " resize-window -y " + std::to_string(rows)).c_str());
  }

  // The visible rows of the pane, or with `history` the scrollback too.
  std::vector<std::string> rows(bool history = false) {
    const std::string text = run_capture("tmux -S " + shell_quote(socket_) + " capture-pane -p" +
                                         (history ? " -S -200" : "") + " -t 0");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
      lines.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    return lines;
  }

  // The cursor's column and row.
  std::pair<int, int> cursor() {
    const std::string text = run_capture("tmux -S " + shell_quote(socket_) +
                                         " display -p -t 0 '#{cursor_x} #{cursor_y}'");
    int column = -1;
    int row = -1;
    std::sscanf(text.c_str(), "%d %d", &column, &row);
    return {column, row};
  }

  // The pane keeps no trailing blanks, so an empty prompt reads "$".
  bool wait_for_prompt_on(std::size_t row, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      const std::vector<std::string> now = rows();
      if (now.size() > row && now[row] == "$") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool wait_for_cursor(std::pair<int, int> where, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (cursor() == where) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool wait_for(const std::string& text, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      for (const std::string& row : rows()) {
        if (row.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string socket_;
  bool started_ = false;
};

bool have_tmux() {
  return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

void write_return(const TempDir& dir, const std::string& name) {
  dir.write(name, testing_support::return_of_records("form\n  line line_number=0 amount=1\n"));
}

// The program with its standard input and output in pipes that the test
// holds, so that it reads the lines while the program runs and decides
// when a key comes.
class Piped {
 public:
  Piped(const TempDir& dir, const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    std::vector<std::string> strings = {CONVERT_BINARY};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "CONVERT_", 8) != 0) env_strings.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Piped() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void type(const std::string& keys) {
    [[maybe_unused]] const ssize_t ignored = ::write(in_, keys.data(), keys.size());
  }

  bool wait_for(const std::string& text, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (!read_some(50)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return output_.find(text) != std::string::npos;
  }

  bool running() {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // The exit code, or -1 when the program has not ended in time.
  int wait_exit(int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (read_some(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (!read_some(50)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  const std::string& output() const { return output_; }
  void stop() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }

 private:
  bool read_some(int timeout_ms) {
    struct pollfd ready {
      out_, POLLIN, 0
    };
    if (::poll(&ready, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string output_;
};

const std::string kBannerLines =
    " Varnel(tm) Conversion Utility (1988 -> 1989)\n"
    " Copyright (c) 1989 Varnel Software.  All rights reserved.\n"
    "\n"
    " Press any key when your 1988 data disk is ready......\n";

ProgramResult convert_in(const TempDir& dir, std::vector<std::string> args) {
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = std::move(args);
  run.cwd = dir.path();
  return run_program(run);
}

// Six directories of eight letters: a 1989 path of 69 characters, which
// the progress line shows from column 15 to column 83.
std::string make_deep_dir(const TempDir& dir) {
  std::string host = "";
  std::string dos = "C:";
  for (const char* name :
       {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD", "EEEEEEEE", "FFFFFFFF"}) {
    host += std::string(host.empty() ? "" : "/") + name;
    dos += std::string("\\") + name;
    dir.make_dir(host);
  }
  return dos;
}

#define NEED_TMUX() \
  if (!have_tmux()) GTEST_SKIP() << "tmux is not installed"

TEST(Terminal, BannerKeyAndProgressOnAnEightyByTwentyFivePane) {
  NEED_TMUX();
  TempDir dir;
  write_return(dir, "MYTAX.R88");
  Pane pane(dir, 80, 25);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type(
      "S=$(stty -g); clear; retconvert -2; echo rc=$?; [ \"$S\" = \"$(stty -g)\" ] && echo same "
      "mode");
  ASSERT_TRUE(pane.wait_for("Press any key"));
  std::vector<std::string> before = pane.rows();
  EXPECT_EQ(before[1], " Varnel(tm) Conversion Utility (1988 -> 1989)");
  EXPECT_EQ(before[4], " Press any key when your 1988 data disk is ready......");
  // On the last dot, where the BIOS leaves the cursor.
  EXPECT_TRUE(pane.wait_for_cursor({53, 4})) << pane.cursor().first;
  EXPECT_FALSE(dir.exists("MYTAX.R89"));
  pane.key("Right");  // an extended key: its whole escape sequence is consumed
  ASSERT_TRUE(pane.wait_for("same mode"));
  const std::vector<std::string> after = pane.rows();
  const std::vector<std::string> expected = {
      "",
      " Varnel(tm) Conversion Utility (1988 -> 1989)",
      " Copyright (c) 1989 Varnel Software.  All rights reserved.",
      "",
      " Press any key when your 1988 data disk is ready......",
      "",
      " Converting... C:\\MYTAX.R89",
      "rc=0",
      "same mode",
      "$",
  };
  ASSERT_GE(after.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(after[i], expected[i]) << i;
  EXPECT_EQ(after[6].find("C:\\"), 15u);
  EXPECT_TRUE(dir.exists("MYTAX.R89"));
  // The terminal still echoes what is typed.
  pane.type("echo usable");
  EXPECT_TRUE(pane.wait_for("usable"));
}

// A row as a pane `columns` wide shows it, without the blanks it does not
// keep at the end.
std::string clipped(const std::string& row, std::size_t columns) {
  std::string shown = row.substr(0, columns);
  shown.erase(shown.find_last_not_of(' ') + 1);
  return shown;
}

TEST(Terminal, UsageScreenClearsThePaneFirst) {
  NEED_TMUX();
  TempDir dir;
  Pane pane(dir, 80, 30);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type("clear; seq 1 3; retconvert wrong; echo rc=$?");
  ASSERT_TRUE(pane.wait_for("rc=255"));
  const std::vector<std::string> rows = pane.rows();
  // The cursor stood on row 3, inside the 25 rows of the screen, so the
  // clear takes the older lines away as a PC's does.
  ASSERT_GE(rows.size(), kUsageRows.size() + 1);
  for (std::size_t row = 0; row < kUsageRows.size(); ++row) {
    EXPECT_EQ(rows[row], kUsageRows[row]) << row;
  }
  EXPECT_EQ(rows[25], "rc=255");
}

TEST(Terminal, TallerPaneStartsBelowTheCommandAndKeepsOlderText) {
  NEED_TMUX();
  TempDir dir;
  for (const char* name : {"A.R88", "B.R88"}) write_return(dir, name);
  Pane pane(dir, 100, 40);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type("clear; seq 1 30; retconvert -2 </dev/null; echo rc=$?");
  ASSERT_TRUE(pane.wait_for("rc=0"));
  const std::vector<std::string> rows = pane.rows(true);
  const auto at = std::find(rows.begin(), rows.end(), "30");
  ASSERT_NE(at, rows.end());
  const std::size_t start = static_cast<std::size_t>(at - rows.begin()) + 1;
  EXPECT_EQ(rows[start - 30], "1");
  EXPECT_EQ(rows[start], "");
  EXPECT_EQ(rows[start + 1], " Varnel(tm) Conversion Utility (1988 -> 1989)");
  EXPECT_EQ(rows[start + 6], " Converting... C:\\A.R89");
  EXPECT_EQ(rows[start + 7], " Converting... C:\\B.R89");
  EXPECT_EQ(rows[start + 8], "rc=0");
}

TEST(Terminal, APaneResizedDuringTheKeyWaitGetsEveryLineBelowThePrompt) {
  NEED_TMUX();
  // Made shorter the pane pushes lines into its scrollback and moves the
  // cursor up; the lines after the key still go one below the other.
  for (const int rows : {10, 15, 20, 30}) {
    TempDir dir;
    for (const char* name : {"A.R88", "B.R88", "C.R88", "D.R88"}) write_return(dir, name);
    Pane pane(dir, 80, 25);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for("$"));
    pane.type("clear; seq 1 12; retconvert -2; echo rc=$?");
    ASSERT_TRUE(pane.wait_for("Press any key"));
    pane.resize(rows);
    ASSERT_TRUE(pane.wait_for("Press any key"));
    // The program has had the time to hear of the new size.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pane.key("x");
    ASSERT_TRUE(pane.wait_for("rc=0")) << rows;
    const std::vector<std::string> all = pane.rows(true);
    const auto at = std::find(all.begin(), all.end(), "12");
    ASSERT_NE(at, all.end()) << rows;
    const std::vector<std::string> expected = {
        "12",
        "",
        " Varnel(tm) Conversion Utility (1988 -> 1989)",
        " Copyright (c) 1989 Varnel Software.  All rights reserved.",
        "",
        " Press any key when your 1988 data disk is ready......",
        "",
        " Converting... C:\\A.R89",
        " Converting... C:\\B.R89",
        " Converting... C:\\C.R89",
        " Converting... C:\\D.R89",
        "rc=0",
    };
    ASSERT_GE(all.end() - at, static_cast<long>(expected.size())) << rows;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(at[i], expected[i]) << rows;
  }
}

TEST(Terminal, AQuietRunWithTheCursorLowGoesBelowTheOlderText) {
  NEED_TMUX();
  // The progress row is the screen's row 23; with the cursor on row 24 of
  // the screen, or lower on a taller pane, that row holds older text.
  struct Case {
    int columns;
    int rows;
    int lines_before;
  };
  for (const Case& c : {Case{120, 40, 34}, Case{80, 25, 30}}) {
    TempDir dir;
    write_return(dir, "MYTAX.R88");
    Pane pane(dir, c.columns, c.rows);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for("$"));
    pane.type("clear; seq 1 " + std::to_string(c.lines_before) +
              "; retconvert -! -2 -BMYTAX; echo rc=$?");
    ASSERT_TRUE(pane.wait_for("rc=0"));
    const std::vector<std::string> all = pane.rows(true);
    const auto at = std::find(all.begin(), all.end(), std::to_string(c.lines_before));
    ASSERT_NE(at, all.end()) << c.rows;
    ASSERT_GE(all.end() - at, 3) << c.rows;
    EXPECT_EQ(at[-1], std::to_string(c.lines_before - 1)) << c.rows;
    EXPECT_EQ(at[1], "   Converting C:\\MYTAX.R89") << c.rows;
    EXPECT_EQ(at[2], "rc=0") << c.rows;
  }
}

TEST(Terminal, SmallPaneClipsInsteadOfWrapping) {
  NEED_TMUX();
  TempDir dir;
  Pane pane(dir, 60, 20);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type("clear; retconvert wrong; echo rc=$?");
  ASSERT_TRUE(pane.wait_for("rc=255"));
  const std::vector<std::string> rows = pane.rows(true);
  // The 25 rows on consecutive lines in their order, 60 columns of each,
  // the last five scrolled onto the pane; the clipped tail never shows up
  // on a line of its own.
  const auto syntax = std::find(rows.begin(), rows.end(), clipped(kUsageRows[1], 60));
  ASSERT_NE(syntax, rows.end());
  ASSERT_GE(rows.end() - syntax, 25);
  for (std::size_t row = 1; row < kUsageRows.size(); ++row) {
    EXPECT_EQ(syntax[static_cast<long>(row) - 1], clipped(kUsageRows[row], 60)) << row;
  }
  EXPECT_EQ(syntax[24], "rc=255");
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find("[-Dfile89]"), std::string::npos) << row;
    EXPECT_LE(row.size(), 60u);
  }
}

TEST(Terminal, CtrlCDuringTheKeyWaitRestoresTheTerminal) {
  NEED_TMUX();
  TempDir dir;
  write_return(dir, "MYTAX.R88");
  Pane pane(dir, 80, 25);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type(
      "S=$(stty -g); clear; retconvert -2; echo rc=$?; [ \"$S\" = \"$(stty -g)\" ] && echo same "
      "mode");
  ASSERT_TRUE(pane.wait_for("Press any key"));
  pane.key("C-c");
  // The shell gives up the rest of the command line after an interrupt.
  ASSERT_TRUE(pane.wait_for_prompt_on(6));
  pane.type("[ \"$S\" = \"$(stty -g)\" ] && echo same mode");
  ASSERT_TRUE(pane.wait_for("same mode"));
  const std::vector<std::string> rows = pane.rows();
  EXPECT_EQ(rows[4], " Press any key when your 1988 data disk is ready......");
  // The prompt comes on a fresh line below the last text.
  EXPECT_EQ(rows[5], "");
  EXPECT_EQ(rows[6].rfind("$ [", 0), 0u) << rows[6];
  EXPECT_FALSE(dir.exists("MYTAX.R89"));
}

TEST(Transcript, ThePromptComesBeforeTheKeyAndEachFileAsItIsDone) {
  TempDir dir;
  dir.make_dir("out");
  write_return(dir, "A.R88");
  // B takes long enough to convert that A's line, if it is written when A
  // is done, is there well before B's return is.
  dir.write("B.R88",
            testing_support::return_of_runs(
                {{"form form_type=1\n"},
                 {"  line line_number=0 text=\"" + std::string(100, 'x') + "\"\n", 500000}}));
  Piped run(dir, {"-2", "-CC:\\OUT"});
  ASSERT_TRUE(run.wait_for(kBannerLines));
  EXPECT_FALSE(dir.exists("out/A.R89"));
  run.type("x");
  ASSERT_TRUE(run.wait_for(" Converting... C:\\OUT\\A.R89\n", 30000)) << run.output();
  // Held where it is: B is still being converted.
  run.stop();
  EXPECT_TRUE(run.running());
  EXPECT_FALSE(dir.exists("out/B.R89"));
  EXPECT_EQ(run.output().find("B.R89"), std::string::npos) << run.output();
  run.resume();
  EXPECT_EQ(run.wait_exit(30000), 0);
  EXPECT_EQ(run.output(), kBannerLines +
                              "\n"
                              " Converting... C:\\OUT\\A.R89\n"
                              " Converting... C:\\OUT\\B.R89\n");
}

TEST(Transcript, AQuietBatchGivesItsProgressRowOncePerFileAsTheScreenShowsIt) {
  TempDir dir;
  for (const char* name : {"AAAAAAAA.R88", "B.R88", "C.R88"}) write_return(dir, name);
  const ProgramResult result = convert_in(dir, {"-!", "-2"});
  EXPECT_EQ(result.exit_code, 0);
  // Nothing blanks the row between files, on the PC either.
  EXPECT_EQ(result.output,
            "   Converting C:\\AAAAAAAA.R89\n"
            "   Converting C:\\B.R89AAA.R89\n"
            "   Converting C:\\C.R89AAA.R89\n");
}

TEST(Transcript, AQuietBatchShowsADamagedReturnAfterItsProgressRowWhereverItComes) {
  const std::vector<std::string> names = {"A", "B", "C"};
  for (std::size_t damaged = 0; damaged < names.size(); ++damaged) {
    TempDir dir;
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i == damaged) {
        dir.write(names[i] + ".R88", testing_support::damaged_return());
      } else {
        write_return(dir, names[i] + ".R88");
      }
      // The rows in the order the screen got them, and no blank rows
      // between a message and the progress row, which lie far apart.
      expected += "   Converting C:\\" + names[i] + ".R89\n";
      if (i == damaged) expected += " 1988 tax return is damaged:\n C:\\" + names[i] + ".R88\n";
    }
    const ProgramResult result = convert_in(dir, {"-!", "-2"});
    EXPECT_EQ(result.exit_code, damaged + 1 == names.size() ? 10 : 0) << damaged;
    EXPECT_EQ(result.output, expected) << damaged;
  }
}

TEST(Transcript, AQuietBatchShowsAReturnThatCannotBeCreatedWithoutBlankRowsWhereverItComes) {
  const std::vector<std::string> names = {"A", "B", "C"};
  for (std::size_t failing = 0; failing < names.size(); ++failing) {
    TempDir dir;
    std::string expected;
    for (std::size_t i = 0; i < names.size(); ++i) {
      write_return(dir, names[i] + ".R88");
      if (i == failing) {
        // Read-only: the return cannot be created, and has no progress row.
        dir.write(names[i] + ".R89", {7, 7});
        ::chmod((dir / (names[i] + ".R89")).c_str(), 0444);
        expected += " Cannot open 1989 tax return:\n C:\\" + names[i] + ".R89\n";
      } else {
        expected += "   Converting C:\\" + names[i] + ".R89\n";
      }
    }
    const ProgramResult result = convert_in(dir, {"-!", "-2"});
    EXPECT_EQ(result.exit_code, failing + 1 == names.size() ? 8 : 0) << failing;
    EXPECT_EQ(result.output, expected) << failing;
  }
}

TEST(Transcript, APathPastColumnSeventyNineIsKeptWhole) {
  TempDir dir;
  write_return(dir, "LONGNAME.R88");
  const std::string deep = make_deep_dir(dir);
  const ProgramResult result = convert_in(dir, {"-2", "-C" + deep});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, kBannerLines + "\n Converting... " + deep + "\\LONGNAME.R89\n");
}

TEST(Transcript, ADumbTerminalGetsPlainLines) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script";
  TempDir dir;
  write_return(dir, "MYTAX.R88");
  const auto under_script = [&](const std::string& term) {
    ProgramRun run;
    run.program = "/bin/sh";
    run.args = {
        "-c", "script -qec \"TERM=" + term + " '" + CONVERT_BINARY + "' -2 </dev/null\" /dev/null"};
    run.cwd = dir.path();
    return run_program(run);
  };
  const ProgramResult dumb = under_script("dumb");
  EXPECT_EQ(dumb.exit_code, 0);
  std::string lines = dumb.output;
  std::erase(lines, '\r');
  EXPECT_EQ(lines, kBannerLines + "\n Converting... C:\\MYTAX.R89\n");
  // The same terminal of another type is drawn on with cursor moves.
  const ProgramResult smart = under_script("xterm");
  EXPECT_NE(smart.output.find("\x1b["), std::string::npos);
}

TEST(Terminal, CtrlZAndFgDuringTheKeyWaitHandTheTerminalBackAndTakeItAgain) {
  NEED_TMUX();
  TempDir dir;
  write_return(dir, "MYTAX.R88");
  Pane pane(dir, 80, 25);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  const std::string prompt = " Press any key when your 1988 data disk is ready......";
  pane.type("S=$(stty -g); clear; retconvert -2");
  ASSERT_TRUE(pane.wait_for("Press any key"));
  pane.key("C-z");
  ASSERT_TRUE(pane.wait_for("Stopped"));
  // The shell has its own mode back; the token is printed, not typed.
  pane.type("[ \"$S\" = \"$(stty -g)\" ] && echo mode-$((6*7))");
  ASSERT_TRUE(pane.wait_for("mode-42"));
  pane.type("fg");
  const auto prompts = [&] {
    const std::vector<std::string> rows = pane.rows();
    return std::count(rows.begin(), rows.end(), prompt);
  };
  for (int waited = 0; waited < 10000 && prompts() < 2; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(prompts(), 2);
  std::vector<std::string> rows = pane.rows();
  const auto fg = std::find(rows.begin(), rows.end(), "$ fg");
  ASSERT_NE(fg, rows.end());
  // The screen is drawn anew below the shell's lines, cursor on the last dot.
  const auto again = std::find(fg, rows.end(), prompt);
  ASSERT_NE(again, rows.end());
  const int again_row = static_cast<int>(again - rows.begin());
  EXPECT_TRUE(pane.wait_for_cursor({53, again_row}));
  // One key, taken without Enter and without echo.
  pane.key("x");
  ASSERT_TRUE(pane.wait_for("Converting... C:\\MYTAX.R89"));
  ASSERT_TRUE(pane.wait_for_prompt_on(static_cast<std::size_t>(again_row) + 3));
  rows = pane.rows();
  EXPECT_EQ(rows[static_cast<std::size_t>(again_row)], prompt);
  EXPECT_EQ(rows[static_cast<std::size_t>(again_row) + 2], " Converting... C:\\MYTAX.R89");
  EXPECT_TRUE(dir.exists("MYTAX.R89"));
  pane.type("[ \"$S\" = \"$(stty -g)\" ] && echo mode-$((7*7))");
  EXPECT_TRUE(pane.wait_for("mode-49"));
}

TEST(Terminal, APathPastColumnSeventyNineShowsAsFarAsThePaneIsWide) {
  NEED_TMUX();
  for (const int columns : {80, 120}) {
    TempDir dir;
    write_return(dir, "LONGNAME.R88");
    const std::string deep = make_deep_dir(dir);
    Pane pane(dir, columns, 25);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.wait_for("$"));
    pane.type("clear; retconvert -2 " + shell_quote("-C" + deep) + " </dev/null; echo rc=$?");
    ASSERT_TRUE(pane.wait_for("rc=0"));
    const std::string line = " Converting... " + deep + "\\LONGNAME.R89";
    const std::vector<std::string> rows = pane.rows();
    EXPECT_NE(
        std::find(rows.begin(), rows.end(), line.substr(0, static_cast<std::size_t>(columns))),
        rows.end())
        << columns;
  }
}

}  // namespace
