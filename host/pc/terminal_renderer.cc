#include "host/pc/terminal_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "host/pc/pc_charset.h"
#include "host/pc/write_all.h"

namespace host {
namespace {

// PC colour numbers to the terminal's: blue and red, cyan and brown swap.
constexpr int kPcToTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What the signal handlers need to hand the terminal back.
std::atomic<int> signal_fd{-1};
std::atomic<int> signal_last_row{-1};  // the terminal row of the last text, -1: none
std::atomic<bool> resumed{false};

}  // namespace

std::string sgr_for_attribute(std::uint8_t attribute) {
  // Light grey on black is how the terminal looks already.
  if (attribute == 7) return "0";
  const int foreground = kPcToTerminalColour[attribute & 0x07];
  const int background = kPcToTerminalColour[(attribute >> 4) & 0x07];
  char sgr[40];
  std::snprintf(sgr, sizeof sgr, "0;%d;%d%s",
                (attribute & 0x08) != 0 ? 90 + foreground : 30 + foreground, 40 + background,
                (attribute & 0x80) != 0 ? ";5" : "");
  return sgr;
}

TerminalRenderer::TerminalRenderer(const TextScreen& screen, Output output,
                                   std::unique_ptr<Terminal> terminal)
    : screen_(screen), output_(std::move(output)), terminal_(std::move(terminal)) {
  int rows = 24;
  int columns = 80;
  terminal_->size(rows, columns);
  set_size(rows, columns);
  int cursor_row = terminal_->cursor_row();
  if (cursor_row < 0) cursor_row = rows_ - 1;
  cursor_row = std::clamp(cursor_row, 0, rows_ - 1);
  cursor_row_ = cursor_row;
  // On a terminal taller than the screen, the screen's rows end on the
  // cursor line, so nothing is written over older text above it.
  if (cursor_row <= TextScreen::kRows - 1) {
    start_row_ = static_cast<std::uint8_t>(cursor_row);
    origin_ = 0;
  } else {
    start_row_ = TextScreen::kRows - 1;
    origin_ = cursor_row - (TextScreen::kRows - 1);
  }
  first_own_row_ = start_row_;
}

TerminalRenderer::~TerminalRenderer() {
  finish();
  if (fd_ >= 0) signal_fd.store(-1);
}

std::unique_ptr<TerminalRenderer> TerminalRenderer::open_on(const TextScreen& screen, int fd,
                                                            std::unique_ptr<Terminal> terminal) {
  auto renderer = std::make_unique<TerminalRenderer>(
      screen, [fd](std::string_view bytes) { write_all(fd, bytes.data(), bytes.size()); },
      std::move(terminal));
  renderer->fd_ = fd;
  signal_fd.store(fd);
  return renderer;
}

void TerminalRenderer::set_size(int rows, int columns) {
  rows_ = std::max(rows, 1);
  columns_ = std::max(columns, 1);
  visible_.reset();
  for (int column = 0; column < std::min(columns_, TextScreen::kKeptColumns); ++column) {
    visible_.set(static_cast<std::size_t>(column));
  }
}

bool TerminalRenderer::bring_into_view(int row) {
  const int terminal_row = origin_ + row;
  if (terminal_row < 0) return false;
  if (terminal_row >= rows_) {
    // Scroll the whole terminal, as output at its bottom does.
    const int lines = terminal_row - (rows_ - 1);
    move_to(rows_ - 1, 0);
    out_.append(static_cast<std::size_t>(lines), '\n');
    cursor_column_ = -1;
    origin_ -= lines;
    const int last = signal_last_row.load();
    if (last >= 0) signal_last_row.store(std::max(last - lines, 0));
  }
  return true;
}

void TerminalRenderer::move_to(int terminal_row, int column) {
  if (terminal_row == cursor_row_ && column == cursor_column_) return;
  out_ += "\x1b[" + std::to_string(terminal_row + 1) + ";" + std::to_string(column + 1) + "H";
  cursor_row_ = terminal_row;
  cursor_column_ = column;
}

void TerminalRenderer::set_attribute(std::uint8_t attribute) {
  if (attribute == current_attribute_) return;
  out_ += "\x1b[" + sgr_for_attribute(attribute) + "m";
  current_attribute_ = attribute;
}

void TerminalRenderer::cell_written(int row, int column) {
  if (row < 0 || row >= TextScreen::kRows || column < 0 || column >= TextScreen::kKeptColumns) {
    return;
  }
  changed_[static_cast<std::size_t>(row)].set(static_cast<std::size_t>(column));
}

void TerminalRenderer::make_room_above(int row) {
  // As if the run had begun on that row: the screen's rows move down to
  // start on the run's first line, and the rows drawn so far are drawn
  // again where they now lie.
  origin_ += first_own_row_ - row;
  first_own_row_ = row;
  for (int below = row + 1; below <= last_drawn_; ++below) {
    changed_[static_cast<std::size_t>(below)] = visible_;
  }
}

void TerminalRenderer::draw_changed_cells() {
  for (int row = 0; row < TextScreen::kRows; ++row) {
    auto& changed = changed_[static_cast<std::size_t>(row)];
    // What does not fit the terminal is clipped, never wrapped.
    changed &= visible_;
    if (changed.none()) continue;
    if (row < first_own_row_) make_room_above(row);
    if (!bring_into_view(row)) {
      changed.reset();
      continue;
    }
    const int terminal_row = origin_ + row;
    std::size_t column = 0;
    while (column < changed.size()) {
      if (!changed.test(column)) {
        ++column;
        continue;
      }
      const std::uint8_t attribute = screen_.cell(row, static_cast<int>(column)).attribute;
      move_to(terminal_row, static_cast<int>(column));
      set_attribute(attribute);
      for (; column < changed.size() && changed.test(column) &&
             screen_.cell(row, static_cast<int>(column)).attribute == attribute;
           ++column) {
        out_ += pc_glyph(screen_.cell(row, static_cast<int>(column)).character);
      }
      // Past the last column the terminal waits to wrap: its cursor is
      // not where the next cell would go.
      cursor_column_ = static_cast<int>(column) < columns_ ? static_cast<int>(column) : -1;
    }
    changed.reset();
    first_drawn_ = std::min(first_drawn_, row);
    last_drawn_ = std::max(last_drawn_, row);
    signal_last_row.store(std::max(signal_last_row.load(), terminal_row));
  }
}

void TerminalRenderer::scrolled(std::uint8_t lines, std::uint8_t top, std::uint8_t left,
                                std::uint8_t bottom, std::uint8_t right) {
  const int last_row = std::min<int>(bottom, TextScreen::kRows - 1);
  const int last_column = last_scrolled_column(right);
  if (top > last_row || left > last_column) return;
  if (lines != 0 && top == 0 && left == 0 && last_row == TextScreen::kRows - 1 &&
      last_column == TextScreen::kKeptColumns - 1) {
    // The whole screen moves up: the text stays where it is on the
    // terminal and the screen's rows move down over it; the rows that come
    // free lie below everything written, blank.
    draw_changed_cells();
    const int shift = std::min<int>(lines, TextScreen::kRows);
    origin_ += shift;
    first_own_row_ = std::max(first_own_row_ - shift, 0);
    first_drawn_ = std::max(first_drawn_ - shift, 0);
    last_drawn_ -= shift;
    if (last_drawn_ < first_drawn_) {
      first_drawn_ = TextScreen::kRows;
      last_drawn_ = -1;
    }
    return;
  }
  // A clear of the whole screen takes its 25 rows, as on the PC.
  if (lines == 0 && top == 0 && left == 0 && last_row == TextScreen::kRows - 1 &&
      last_column == TextScreen::kKeptColumns - 1) {
    first_own_row_ = 0;
  }
  // Anything else is drawn again from the screen, where the terminal
  // shows it.
  for (int row = top; row <= last_row; ++row) {
    const int terminal_row = origin_ + row;
    if (terminal_row < 0 || terminal_row >= rows_) continue;
    for (int column = left; column <= last_column; ++column) {
      changed_[static_cast<std::size_t>(row)].set(static_cast<std::size_t>(column));
    }
  }
}

void TerminalRenderer::take_terminal_again() {
  // The shell wrote its lines meanwhile, the terminal may have another
  // size, and its colours were reset.
  int rows = rows_;
  int columns = columns_;
  if (terminal_->size(rows, columns)) set_size(rows, columns);
  int cursor_row = terminal_->cursor_row();
  if (cursor_row < 0) cursor_row = rows_ - 1;
  current_attribute_ = -1;
  cursor_row_ = cursor_row;
  cursor_column_ = -1;
  signal_last_row.store(-1);
  if (first_drawn_ > last_drawn_) {
    origin_ = cursor_row - start_row_;
    first_own_row_ = start_row_;
    return;
  }
  origin_ = cursor_row - first_drawn_;
  first_own_row_ = first_drawn_;
  for (int row = first_drawn_; row <= last_drawn_; ++row) {
    changed_[static_cast<std::size_t>(row)] = visible_;
  }
}

void TerminalRenderer::follow_new_size() {
  int rows = rows_;
  int columns = columns_;
  if (!terminal_->size(rows, columns)) return;
  const int old_columns = columns_;
  set_size(rows, columns);
  // The terminal keeps the line its cursor is on but may have moved it,
  // pushing lines into the scrollback or taking them back, so the screen's
  // rows go where the cursor went. One that does not answer has kept its
  // cursor in view.
  int cursor_row = terminal_->cursor_row();
  if (cursor_row < 0) cursor_row = std::min(cursor_row_, rows_ - 1);
  const int moved = cursor_row - cursor_row_;
  origin_ += moved;
  cursor_row_ = cursor_row;
  cursor_column_ = -1;
  const int last = signal_last_row.load();
  if (last >= 0) signal_last_row.store(std::clamp(last + moved, 0, rows_ - 1));
  if (columns_ > old_columns) {
    // What was clipped has room now.
    for (int row = first_drawn_; row <= last_drawn_; ++row) {
      changed_[static_cast<std::size_t>(row)] = visible_;
    }
  }
}

void TerminalRenderer::catch_up() {
  if (resumed.exchange(false)) {
    // Taking the terminal again asks for its size anyway.
    terminal_->resized();
    take_terminal_again();
  }
  if (terminal_->resized()) follow_new_size();
}

void TerminalRenderer::write_out() {
  if (out_.empty()) return;
  output_(out_);
  out_.clear();
}

void TerminalRenderer::flush() {
  if (finished_) return;
  catch_up();
  draw_changed_cells();
  write_out();
}

void TerminalRenderer::key_wait() {
  if (finished_) return;
  catch_up();
  draw_changed_cells();
  // The BIOS leaves the cursor on the last character written.
  const int terminal_row = origin_ + screen_.cursor_row();
  if (screen_.cursor_row() < TextScreen::kRows && terminal_row >= 0 && terminal_row < rows_) {
    move_to(terminal_row, std::min<int>(screen_.cursor_column(), columns_ - 1));
  }
  write_out();
}

void TerminalRenderer::finish() {
  if (finished_) return;
  draw_changed_cells();
  finished_ = true;
  out_ += "\x1b[0m";
  const int last = signal_last_row.load();
  if (last >= 0) {
    // A fresh line below the last text, so the prompt overwrites nothing.
    cursor_row_ = -1;
    move_to(last, 0);
    out_ += "\r\n";
  }
  write_out();
  signal_last_row.store(-1);
}

void TerminalRenderer::restore_after_signal() {
  const int fd = signal_fd.load();
  if (fd < 0) return;
  char sequence[48] = "\x1b[0m";
  std::size_t length = 4;
  const int last = signal_last_row.load();
  if (last >= 0) {
    // ESC [ row ; 1 H, then CR LF, written without any library help.
    char digits[12];
    int count = 0;
    for (int value = last + 1; value > 0 && count < 11; value /= 10) {
      digits[count++] = static_cast<char>('0' + value % 10);
    }
    sequence[length++] = '\x1b';
    sequence[length++] = '[';
    while (count > 0) sequence[length++] = digits[--count];
    for (char letter : {';', '1', 'H', '\r', '\n'}) sequence[length++] = letter;
  }
  write_all(fd, sequence, length);
}

void TerminalRenderer::note_resumed() {
  resumed.store(true);
}

}  // namespace host
