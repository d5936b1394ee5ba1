// The BIOS screen on a real terminal, where the user is: the console's
// first row is the terminal's cursor line, message lines go below it, and a
// scroll of the screen scrolls the terminal the way normal output does, so
// lines that leave the top go into the scrollback. Attributes become
// terminal colours and every byte is shown as the PC shows it.
//
// Changed cells are drawn when a console operation is over, each run of
// them with one cursor move and one colour, in one write. What only the
// system can tell (the terminal's size, its cursor, a resize) the host's
// Terminal answers.
#pragma once

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/pc/renderer.h"

namespace host {

// What the host's system tells of the terminal the screen is drawn on.
class Terminal {
 public:
  virtual ~Terminal() = default;
  // Its rows and columns; false when it does not tell.
  virtual bool size(int& rows, int& columns) = 0;
  // The row its cursor stands on, 0 at the top; -1 when it does not tell.
  virtual int cursor_row() = 0;
  // Whether its size has changed since this was last asked.
  virtual bool resized() = 0;
};

class TerminalRenderer final : public Renderer {
 public:
  // Where the bytes for the terminal go.
  using Output = std::function<void(std::string_view)>;

  // Asks `terminal` for its size (80 x 24 when it does not tell) and its
  // cursor row (the bottom line when it does not tell).
  TerminalRenderer(const TextScreen& screen, Output output, std::unique_ptr<Terminal> terminal);
  ~TerminalRenderer() override;

  // Draws on the terminal behind `fd`, where the signal handlers write too.
  static std::unique_ptr<TerminalRenderer> open_on(const TextScreen& screen, int fd,
                                                   std::unique_ptr<Terminal> terminal);

  std::uint8_t start_row() override { return start_row_; }
  void cell_written(int row, int column) override;
  void scrolled(std::uint8_t lines, std::uint8_t top, std::uint8_t left, std::uint8_t bottom,
                std::uint8_t right) override;
  void flush() override;
  void settle() override { flush(); }
  void key_wait() override;
  void finish() override;

  // For the signal handlers: colours reset and the cursor on a fresh line
  // below the last text written. Safe in a signal handler.
  static void restore_after_signal();
  // For the handler of a stop: the program has gone on after the shell had
  // the terminal, so the screen is drawn anew below the shell's lines.
  // Safe in a signal handler.
  static void note_resumed();

 private:
  // Makes the terminal row of screen row `row` exist, scrolling the
  // terminal up when it lies below the bottom; false when it lies above the
  // top (scrolled away).
  bool bring_into_view(int row);
  // Row `row`, above the run's first line, is to be drawn: the screen's
  // rows move down so that nothing older is written over.
  void make_room_above(int row);
  void draw_changed_cells();
  void take_terminal_again();
  // The terminal was resized: its rows and columns, and where the screen's
  // rows now lie.
  void follow_new_size();
  // What a stop or a resize changed, before anything is shown.
  void catch_up();
  void move_to(int terminal_row, int column);
  void set_attribute(std::uint8_t attribute);
  void set_size(int rows, int columns);
  void write_out();

  const TextScreen& screen_;
  Output output_;
  std::unique_ptr<Terminal> terminal_;
  int fd_ = -1;
  int rows_ = 1;
  int columns_ = 1;
  // The screen's columns that fit the terminal's width.
  std::bitset<TextScreen::kKeptColumns> visible_;
  std::uint8_t start_row_;
  // The terminal row of screen row 0; below 0 once the terminal has scrolled
  // rows of the screen away.
  int origin_;
  // The first screen row on the run's own lines; the rows above it lie over
  // older text until a clear of the screen takes them.
  int first_own_row_;
  // The screen's cells written since they were last drawn.
  std::array<std::bitset<TextScreen::kKeptColumns>, TextScreen::kRows> changed_;
  // The screen rows drawn so far, moved up by scrolling; none while
  // first_drawn_ > last_drawn_.
  int first_drawn_ = TextScreen::kRows;
  int last_drawn_ = -1;
  int current_attribute_ = -1;
  // Where the terminal's cursor stands; the column -1 when not known.
  int cursor_row_ = -1;
  int cursor_column_ = -1;
  std::string out_;
  bool finished_ = false;
};

// The SGR parameters that show a PC text attribute.
std::string sgr_for_attribute(std::uint8_t attribute);

}  // namespace host
