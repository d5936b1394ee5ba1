// The screen as plain lines, for pipes, files and scripts. Whenever the
// screen comes to rest (a file's lines complete, a key wait, an interrupt,
// the end), the rows changed since the last write go out in the order they
// were written, as a printer following the screen: a row below the last one
// out brings the rows between with it, a row above it goes out alone. The
// first row of a rest brings only the empty message lines between; rows the
// screen never wrote between two rests are no lines of the transcript (the
// blank middle of the screen between a message and a quiet run's progress
// row). A row that scrolls off the top goes out first if it is still owed.
// Trailing blanks are removed, and no escape sequence is ever written.
#pragma once

#include <array>
#include <atomic>

#include "host/pc/renderer.h"

namespace host {

class TextRenderer final : public Renderer {
 public:
  TextRenderer(const TextScreen& screen, int fd);
  ~TextRenderer() override;

  std::uint8_t start_row() override { return 0; }
  void cell_written(int row, int column) override;
  void cells_written(int row, int first, int last) override;
  void scrolled(std::uint8_t lines, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                std::uint8_t right) override;
  void flush() override {}
  void settle() override { write_owed(TextScreen::kRows - 1); }
  void key_wait() override { write_owed(TextScreen::kRows - 1); }
  void finish() override { write_owed(TextScreen::kRows - 1); }
  void empty_line(int row) override;

  // For the signal handlers: the rows still owed go out. Safe in a signal
  // handler.
  static void settle_after_signal();

 private:
  // Writes the owed rows down to row `through`, and every row written
  // before them, in the order they were written. Touches only atomics, so
  // that a signal handler may run it too.
  void write_owed(int through);
  void mark_owed(int row);
  // A character was written into `row` at `last_column` or before it.
  void note_written(int row, int last_column);
  // The owed row written first, among those written no later than
  // `latest`; -1 when there is none.
  int first_written_owed_row(std::uint64_t latest) const;
  void write_row(int row);
  // Whether every row from `top` up to `below` is an empty message line.
  bool empty_lines_between(int top, int below) const;
  void copy_rows_from_screen(int top, int bottom, int left, int right);

  const TextScreen& screen_;
  int fd_;
  // The characters of the screen, kept where a signal handler may read them.
  std::array<std::atomic<std::uint8_t>, TextScreen::kRows * TextScreen::kKeptColumns> characters_;
  // For each row, a column from which on every character kept is a blank,
  // so that a row's trailing blanks are found without a look at them all.
  std::array<std::atomic<int>, TextScreen::kRows> blank_from_;
  // For each row written to since it last went out, when it was first
  // written to (a count of such writes); 0 for a row owed nothing.
  std::array<std::atomic<std::uint64_t>, TextScreen::kRows> owed_since_;
  // The rows that hold an empty message line not yet out.
  std::array<std::atomic<bool>, TextScreen::kRows> empty_line_{};
  std::atomic<std::uint64_t> writes_{0};
  // The row below the lowest row that went out, moved up by scrolling; -1
  // before the first.
  std::atomic<int> next_row_{-1};
};

}  // namespace host
