#include "host/text_renderer.h"

#include <unistd.h>

#include <cerrno>

#include "host/pc_charset.h"

namespace host {

std::string row_as_text(const TextScreen::Row& row) {
  std::string text;
  std::size_t kept = 0;
  for (const Cell& cell : row) {
    text += pc_glyph(cell.character);
    if (cell.character != ' ' && cell.character != 0) kept = text.size();
  }
  text.resize(kept);
  return text;
}

TextRenderer::TextRenderer(TextScreen& screen, int fd) : screen_(screen), fd_(fd) {
  screen_.on_scrolled_off([this](const TextScreen::Row& row) { emit(row); });
}

void TextRenderer::emit(const TextScreen::Row& row) {
  std::string line = row_as_text(row);
  line.push_back('\n');
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void TextRenderer::finish() {
  for (int row = screen_.first_written(); row <= screen_.last_written(); ++row) {
    emit(screen_.row(row));
  }
}

}  // namespace host
