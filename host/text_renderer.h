// The screen as plain lines, for pipes, files and scripts: each row that
// scrolls off the top as it goes, and at the end the rows from the first
// one written to the last, trailing blanks removed. No escape sequences.
#pragma once

#include <string>

#include "host/renderer.h"

namespace host {

// The characters of a row in UTF-8, the PC's glyphs for every byte,
// trailing blanks removed.
std::string row_as_text(const TextScreen::Row& row);

class TextRenderer final : public Renderer {
 public:
  TextRenderer(TextScreen& screen, int fd);

  std::uint8_t start_row() override { return 0; }
  void cell_written(int, int) override {}
  void scrolled(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void finish() override;

 private:
  void emit(const TextScreen::Row& row);

  TextScreen& screen_;
  int fd_;
};

}  // namespace host
