// The program on a real terminal: tmux runs a shell in a pane of a given
// size, the test types at its prompt and reads the pane back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/return_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Form;
using testing_support::ReturnBuilder;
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
                              " TERM=xterm PS1='$ ' bash --norc --noprofile";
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

  // The pane keeps no trailing blanks, so an empty prompt reads "$".
  bool wait_for_prompt_on(std::size_t row, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      const std::vector<std::string> now = rows();
      if (now.size() > row && now[row] == "$") return true;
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
  dir.write(name, ReturnBuilder().standard_start().form(Form{}).amount(0, 1).bytes());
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
      "S=$(stty -g); clear; convert -2; echo rc=$?; [ \"$S\" = \"$(stty -g)\" ] && echo same mode");
  ASSERT_TRUE(pane.wait_for("Press any key"));
  std::vector<std::string> before = pane.rows();
  EXPECT_EQ(before[1], " Varnel(tm) Conversion Utility (1988 -> 1989)");
  EXPECT_EQ(before[4], " Press any key when your 1988 data disk is ready......");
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

TEST(Terminal, UsageScreenClearsThePaneFirst) {
  NEED_TMUX();
  TempDir dir;
  Pane pane(dir, 80, 30);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type("clear; seq 1 3; convert wrong; echo rc=$?");
  ASSERT_TRUE(pane.wait_for("rc=255"));
  const std::vector<std::string> rows = pane.rows();
  // The cursor stood on row 3, inside the 25 rows of the screen, so the
  // clear takes the older lines away as a PC's does.
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], " Syntax: CONVERT [-1] [-2] [-Apath88] [-Bfile88] [-Cpath89] [-Dfile89]");
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], " -1 = Means to get only 1040 personal information.  Default.");
  EXPECT_EQ(rows[24], "      and create a 1989 tax file named MYTAX.R89 on drive B:");
  EXPECT_EQ(rows[25], "rc=255");
}

TEST(Terminal, TallerPaneStartsBelowTheCommandAndKeepsOlderText) {
  NEED_TMUX();
  TempDir dir;
  for (const char* name : {"A.R88", "B.R88"}) write_return(dir, name);
  Pane pane(dir, 100, 40);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type("clear; seq 1 30; convert -2 </dev/null; echo rc=$?");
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

TEST(Terminal, SmallPaneClipsInsteadOfWrapping) {
  NEED_TMUX();
  TempDir dir;
  Pane pane(dir, 60, 20);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type("clear; convert wrong; echo rc=$?");
  ASSERT_TRUE(pane.wait_for("rc=255"));
  const std::vector<std::string> rows = pane.rows(true);
  const std::string syntax =
      " Syntax: CONVERT [-1] [-2] [-Apath88] [-Bfile88] [-Cpath89] [-Dfile89]";
  // 60 columns of it, less the blank the pane does not keep.
  EXPECT_NE(std::find(rows.begin(), rows.end(), syntax.substr(0, 59)), rows.end());
  // The clipped tail never shows up on a line of its own.
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find("[-Dfile89]"), std::string::npos) << row;
    EXPECT_LE(row.size(), 60u);
  }
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      "      and create a 1989 tax file named MYTAX.R89 on drive B:"),
            rows.end());
}

TEST(Terminal, CtrlCDuringTheKeyWaitRestoresTheTerminal) {
  NEED_TMUX();
  TempDir dir;
  write_return(dir, "MYTAX.R88");
  Pane pane(dir, 80, 25);
  ASSERT_TRUE(pane.started());
  ASSERT_TRUE(pane.wait_for("$"));
  pane.type(
      "S=$(stty -g); clear; convert -2; echo rc=$?; [ \"$S\" = \"$(stty -g)\" ] && echo same mode");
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

}  // namespace
