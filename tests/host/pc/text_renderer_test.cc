#include "host/pc/text_renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "host/pc/write_all.h"
#include "tests/support/screen_pipe.h"

namespace host {
namespace {

// The screen as the host keeps it, with a transcript of it in a pipe.
class Transcript {
 public:
  explicit Transcript(bool at_once = false) : at_once_(at_once) {
    renderer_.emplace(screen_, pipe_.fd());
  }
  ~Transcript() { renderer_.reset(); }

  // The text written cell by cell, as the BIOS writes it; or at once, as
  // the console does.
  void put(int row, int column, const std::string& text) {
    if (at_once_) {
      const int written = screen_.write_text(static_cast<std::uint8_t>(row),
                                             static_cast<std::uint8_t>(column), text, 7);
      if (written > 0) renderer_->cells_written(row, column, column + written - 1);
      return;
    }
    for (char c : text) {
      screen_.set_cursor(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(column));
      screen_.write_char(static_cast<std::uint8_t>(c), 7);
      renderer_->cell_written(row, column++);
    }
  }
  void scroll(std::uint8_t lines) {
    screen_.scroll_up(lines, 7, 0, 0, 24, 79);
    renderer_->scrolled(lines, 0, 0, 24, 79);
  }
  TextRenderer& renderer() { return *renderer_; }

  // What has come out since the last look.
  std::string taken() { return pipe_.taken(); }

 private:
  bool at_once_;
  testing_support::ScreenPipe pipe_;
  TextScreen screen_;
  std::optional<TextRenderer> renderer_;
};

// The pipe keeps what a test has not looked at yet, and the test looks only
// after it has written. A write that finds it full fails at once, on Linux
// and on Windows alike: a test that writes more than the pipe holds before
// it looks then fails, where a write that waited for a reader would wait
// for the test itself, for ever.
TEST(ScreenPipe, AWriteThatFindsThePipeFullFailsAtOnce) {
  testing_support::ScreenPipe pipe;
  const std::string more(4 << 20, 'x');  // more than any pipe holds
  std::promise<bool> wrote;
  std::future<bool> done = wrote.get_future();
  std::thread writer([&] { wrote.set_value(write_all(pipe.fd(), more.data(), more.size())); });
  const bool at_once = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // A writer that waits is let go, so that the test can end.
  while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) pipe.taken();
  writer.join();
  ASSERT_TRUE(at_once) << "the write waited for the test to read";
  EXPECT_FALSE(done.get());
  EXPECT_LT(pipe.taken().size(), more.size());
}

TEST(TextRenderer, ASettledScreenGivesTheRowsChangedSinceTheLastWriteAndTheBlanksBetween) {
  Transcript t;
  // The console's empty message lines are rows 0, 3 and 5.
  t.renderer().empty_line(0);
  t.put(1, 1, "banner");
  t.put(2, 1, "copyright");
  t.renderer().empty_line(3);
  t.put(4, 1, "Press any key");
  EXPECT_EQ(t.taken(), "");
  t.renderer().key_wait();
  // Row 0 comes before the first text and does not count.
  EXPECT_EQ(t.taken(), " banner\n copyright\n\n Press any key\n");
  t.renderer().key_wait();
  EXPECT_EQ(t.taken(), "");
  t.renderer().empty_line(5);
  t.put(6, 1, "Converting...");
  t.put(6, 15, "C:\\A.R89");
  t.renderer().settle();
  EXPECT_EQ(t.taken(), "\n Converting... C:\\A.R89\n");
}

TEST(TextRenderer, TheFirstRowOfARestBringsNoRowsTheScreenNeverWroteBetween) {
  for (const bool empty_lines : {false, true}) {
    Transcript t;
    // A message on the first rows, then a quiet run's progress row far below.
    t.put(0, 1, "Cannot open 1989 tax return:");
    t.put(1, 1, "C:\\A.R89");
    t.renderer().settle();
    if (empty_lines) {
      for (int row = 2; row < 23; ++row) t.renderer().empty_line(row);
    }
    t.put(23, 3, "Converting C:\\B.R89");
    t.renderer().settle();
    EXPECT_EQ(t.taken(), " Cannot open 1989 tax return:\n C:\\A.R89\n" +
                             std::string(empty_lines ? 21 : 0, '\n') + "   Converting C:\\B.R89\n")
        << empty_lines;
  }
}

TEST(TextRenderer, AProgressRowWrittenOverGoesOutOncePerFileAsTheScreenShowsIt) {
  Transcript t;
  t.put(23, 3, "Converting C:\\LONGNAME.R89");
  t.renderer().settle();
  t.put(23, 3, "Converting C:\\A.R89");
  t.renderer().settle();
  t.renderer().finish();
  // Nothing blanks the row first, on the PC either.
  EXPECT_EQ(t.taken(),
            "   Converting C:\\LONGNAME.R89\n"
            "   Converting C:\\A.R89AME.R89\n");
}

TEST(TextRenderer, ARowStillOwedGoesOutBeforeItScrollsOffAndNoRowTwice) {
  Transcript t;
  for (int row = 0; row < 25; ++row) t.put(row, 1, "line " + std::to_string(row));
  t.renderer().settle();
  std::string expected;
  for (int row = 0; row < 25; ++row) expected += " line " + std::to_string(row) + "\n";
  EXPECT_EQ(t.taken(), expected);

  t.scroll(1);
  t.put(24, 1, "line 25");
  t.put(0, 1, "rewritten");  // pushed off the top before the screen settles
  t.scroll(1);
  // With the row written before it, in the order they were written.
  EXPECT_EQ(t.taken(), " line 25\n rewritten\n");
  t.put(24, 1, "line 26");
  t.renderer().finish();
  EXPECT_EQ(t.taken(), " line 26\n");
}

TEST(TextRenderer, AClearLetsOwedRowsOutFirstAndStartsAfresh) {
  Transcript t;
  t.put(10, 1, "message");
  t.scroll(0);
  t.put(1, 1, "usage");
  t.put(3, 1, "options");
  t.renderer().finish();
  EXPECT_EQ(t.taken(), " message\n usage\n\n options\n");
}

TEST(TextRenderer, TextPastColumnSeventyNineGoesOutWhole) {
  Transcript t;
  const std::string path = "C:\\" + std::string(60, 'D') + "\\LONGNAME.R89";
  t.put(5, 1, "Converting...");
  t.put(5, 15, path);
  t.renderer().settle();
  EXPECT_EQ(t.taken(), " Converting... " + path + "\n");
}

TEST(TextRenderer, AnInterruptTakesTheRowsStillOwed) {
  Transcript t;
  t.put(0, 1, "Converting...");
  TextRenderer::settle_after_signal();
  EXPECT_EQ(t.taken(), " Converting...\n");
}

TEST(TextRenderer, BytesArePcGlyphsAndNeverControls) {
  Transcript t;
  t.put(0, 0, "\x1b[2J\x07\xe9");
  t.renderer().finish();
  EXPECT_EQ(t.taken(), "←[2J•Θ\n");
}

// Rows end at their last character, wherever that came from: a row
// scrolled up brings its whole text along, and one written over with
// shorter text keeps the rest of the longer.
TEST(TextRenderer, EachRowGoesOutToItsLastCharacterAfterScrollsAndShorterText) {
  Transcript t;
  const std::string long_text(100, 'L');
  t.put(0, 1, "short");
  t.put(1, 1, long_text);
  t.renderer().settle();
  EXPECT_EQ(t.taken(), " short\n " + long_text + "\n");
  t.scroll(1);
  t.put(0, 0, "x");
  t.put(2, 1, "ab");
  t.renderer().settle();
  EXPECT_EQ(t.taken(), "x" + long_text + "\n\n ab\n");
}

// What the console writes in one call goes out as the same cells written
// one by one would.
TEST(TextRenderer, TextWrittenAtOnceGoesOutAsCellByCell) {
  const auto run = [](bool at_once) {
    Transcript t(at_once);
    t.put(23, 3, "Converting C:\\LONGNAME.R89");
    t.renderer().settle();
    t.put(23, 3, "Converting C:\\A.R89");
    t.put(5, 250, "past the last column");
    t.put(24, 1, std::string(300, 'W'));
    t.renderer().settle();
    t.scroll(1);
    t.put(24, 1, "after the scroll");
    t.put(30, 1, "below the screen");
    t.put(3, 1, "");
    t.renderer().finish();
    return t.taken();
  };
  const std::string cell_by_cell = run(false);
  EXPECT_EQ(run(true), cell_by_cell);
  EXPECT_NE(cell_by_cell.find(" after the scroll\n"), std::string::npos);
}

}  // namespace
}  // namespace host
