// The screen as plain lines, for pipes, files and scripts. Whenever the
// screen comes to rest (a file's lines complete, a key wait, an interrupt,
// the end), the rows changed since the last write go out, with the blank
// rows between them and the rows written before; a row that scrolls off the
// top goes out first if it is still owed. Trailing blanks are removed, and
// no escape sequence is ever written.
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
  void scrolled(std::uint8_t lines, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                std::uint8_t right) override;
  void flush() override {}
  void settle() override { write_owed(TextScreen::kRows - 1); }
  void key_wait() override { write_owed(TextScreen::kRows - 1); }
  void finish() override { write_owed(TextScreen::kRows - 1); }

  // For the signal handlers: the rows still owed go out. Safe in a signal
  // handler.
  static void settle_after_signal();

 private:
  // Writes the owed rows from the top down to row `through`. Touches only
  // atomics, so that a signal handler may run it too.
  void write_owed(int through);
  void write_row(int row);
  void copy_rows_from_screen(int top, int bottom, int left, int right);

  const TextScreen& screen_;
  int fd_;
  // The characters of the screen, kept where a signal handler may read them.
  std::array<std::atomic<std::uint8_t>, TextScreen::kRows * TextScreen::kKeptColumns> characters_;
  // Rows written to since they last went out.
  std::array<std::atomic<bool>, TextScreen::kRows> changed_;
  // The row below the last row that went out, moved up by scrolling; -1
  // before the first.
  std::atomic<int> next_row_{-1};
};

}  // namespace host
