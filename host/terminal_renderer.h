// The BIOS screen on a real terminal, where the user is: the console's
// first row is the terminal's cursor line, message lines go below it, and a
// scroll of the screen scrolls the terminal the way normal output does, so
// lines that leave the top go into the scrollback. Attributes become
// terminal colours and every byte is shown as the PC shows it.
#pragma once

#include <string>

#include "host/renderer.h"

namespace host {

class TerminalRenderer final : public Renderer {
 public:
  // `fd` is the terminal; `rows` and `columns` its size, and `cursor_row`
  // the row its cursor stands on (0 at the top).
  TerminalRenderer(const TextScreen& screen, int fd, int rows, int columns, int cursor_row);
  ~TerminalRenderer() override;

  // Asks the terminal behind `fd` for its size and cursor row; a terminal
  // that does not answer quickly has its cursor on the bottom line.
  static TerminalRenderer* open_on(const TextScreen& screen, int fd);

  std::uint8_t start_row() override { return start_row_; }
  void cell_written(int row, int column) override;
  void scrolled(std::uint8_t lines, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                std::uint8_t right) override;
  void finish() override;

  // For the signal handlers: colours reset and the cursor on a fresh line
  // below the last text written. Safe in a signal handler.
  static void restore_after_signal();

 private:
  // Makes the terminal row of screen row `row` exist, scrolling the
  // terminal up when it lies below the bottom; false when it lies above the
  // top (scrolled away).
  bool bring_into_view(int row);
  void draw_cell(int row, int column);
  void move_to(int terminal_row, int column);
  void set_attribute(std::uint8_t attribute);
  void flush();

  const TextScreen& screen_;
  int fd_;
  int rows_;
  int columns_;
  std::uint8_t start_row_;
  // The terminal row of screen row 0; below 0 once the terminal has scrolled
  // rows of the screen away.
  int origin_;
  int current_attribute_ = -1;
  std::string out_;
  bool finished_ = false;
};

// The SGR parameters that show a PC text attribute.
std::string sgr_for_attribute(std::uint8_t attribute);

}  // namespace host
