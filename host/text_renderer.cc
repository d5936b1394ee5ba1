/*
 * Both ways out end in emit: the screen's callback during a scroll, and finish for the rows still
 * standing.
 */
#include "host/text_renderer.h"

#include "host/pc_charset.h"
#include "host/write_all.h"

namespace host {

std::string row_as_text(const TextScreen::Row& row) {
  std::string text;
  std::size_t kept = 0;
  for (const Cell& cell : row) {
    text += pc_glyph(cell.character);
    // Measured in bytes after the glyph, so a multi-byte one is never cut.
    if (cell.character != ' ' && cell.character != 0) kept = text.size();
  }
  text.resize(kept);
  return text;
}

TextRenderer::TextRenderer(TextScreen& screen, int fd) : screen_(screen), fd_(fd) {
  // The callback holds `this`, so the renderer must outlive the screen's last scroll.
  screen_.on_scrolled_off([this](const TextScreen::Row& row) { emit(row); });
}

void TextRenderer::emit(const TextScreen::Row& row) {
  std::string line = row_as_text(row);
  line.push_back('\n');
  write_all(fd_, line.data(), line.size());
}

void TextRenderer::finish() {
  for (int row = screen_.first_written(); row <= screen_.last_written(); ++row) {
    emit(screen_.row(row));
  }
}

}  // namespace host
