// The PC's text screen as either host shows it: the cells kept in memory,
// and a renderer that carries each change to a terminal or a transcript.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/host.h"
#include "host/pc/renderer.h"
#include "host/pc/text_screen.h"

namespace host {

class RenderedScreen : public Screen {
 public:
  void set_cursor(std::uint8_t row, std::uint8_t column) override {
    screen_.set_cursor(row, column);
  }
  std::uint8_t cursor_row() override { return screen_.cursor_row(); }
  void scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                 std::uint8_t left, std::uint8_t bottom, std::uint8_t right) override {
    screen_.scroll_up(lines, blank_attribute, top, left, bottom, right);
    renderer_->scrolled(lines, top, left, bottom, right);
  }
  void write_char(std::uint8_t character, std::uint8_t attribute) override {
    screen_.write_char(character, attribute);
    renderer_->cell_written(screen_.cursor_row(), screen_.cursor_column());
  }
  void write_text(std::uint8_t row, std::uint8_t column, std::string_view text,
                  std::uint8_t attribute) override {
    const int written = screen_.write_text(row, column, text, attribute);
    if (written > 0) renderer_->cells_written(row, column, column + written - 1);
  }
  void flush() override { renderer_->flush(); }
  void settle() override { renderer_->settle(); }
  void empty_line(std::uint8_t row) override { renderer_->empty_line(row); }

 protected:
  // The host opens its renderer over screen_ and sets it here before the
  // first row is written.
  TextScreen screen_;
  std::unique_ptr<Renderer> renderer_;
};

}  // namespace host
