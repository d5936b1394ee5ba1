#include "host/pc/text_renderer.h"

#include <algorithm>
#include <cstring>

#include "host/pc/pc_charset.h"
#include "host/pc/write_all.h"

namespace host {
namespace {

std::atomic<TextRenderer*> signal_renderer{nullptr};
// A signal handler reads the rows' order too.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

bool is_blank(std::uint8_t character) {
  return character == ' ' || character == 0;
}

}  // namespace

TextRenderer::TextRenderer(const TextScreen& screen, int fd) : screen_(screen), fd_(fd) {
  for (auto& owed : owed_since_) owed.store(0);
  for (auto& line : empty_line_) line.store(false);
  copy_rows_from_screen(0, TextScreen::kRows - 1, 0, TextScreen::kKeptColumns - 1);
  signal_renderer.store(this);
}

TextRenderer::~TextRenderer() {
  signal_renderer.store(nullptr);
}

void TextRenderer::copy_rows_from_screen(int top, int bottom, int left, int right) {
  for (int row = top; row <= bottom; ++row) {
    // A signal handler that writes the row meanwhile looks at all of it.
    blank_from_[static_cast<std::size_t>(row)].store(TextScreen::kKeptColumns,
                                                     std::memory_order_relaxed);
    for (int column = left; column <= right; ++column) {
      characters_[static_cast<std::size_t>(row * TextScreen::kKeptColumns + column)].store(
          screen_.cell(row, column).character, std::memory_order_relaxed);
    }
    int blank_from = TextScreen::kKeptColumns;
    while (blank_from > 0 && is_blank(screen_.cell(row, blank_from - 1).character)) --blank_from;
    blank_from_[static_cast<std::size_t>(row)].store(blank_from, std::memory_order_relaxed);
  }
}

void TextRenderer::note_written(int row, int last_column) {
  auto& blank_from = blank_from_[static_cast<std::size_t>(row)];
  if (blank_from.load(std::memory_order_relaxed) <= last_column) {
    blank_from.store(last_column + 1, std::memory_order_relaxed);
  }
}

void TextRenderer::cell_written(int row, int column) {
  if (row < 0 || row >= TextScreen::kRows || column < 0 || column >= TextScreen::kKeptColumns) {
    return;
  }
  characters_[static_cast<std::size_t>(row * TextScreen::kKeptColumns + column)].store(
      screen_.cell(row, column).character, std::memory_order_relaxed);
  note_written(row, column);
  mark_owed(row);
}

void TextRenderer::cells_written(int row, int first, int last) {
  if (row < 0 || row >= TextScreen::kRows || first < 0 || last >= TextScreen::kKeptColumns ||
      first > last) {
    return;
  }
  for (int column = first; column <= last; ++column) {
    characters_[static_cast<std::size_t>(row * TextScreen::kKeptColumns + column)].store(
        screen_.cell(row, column).character, std::memory_order_relaxed);
  }
  note_written(row, last);
  mark_owed(row);
}

void TextRenderer::empty_line(int row) {
  if (row >= 0 && row < TextScreen::kRows) empty_line_[static_cast<std::size_t>(row)].store(true);
}

void TextRenderer::mark_owed(int row) {
  auto& owed = owed_since_[static_cast<std::size_t>(row)];
  if (owed.load() == 0) owed.store(writes_.fetch_add(1) + 1);
}

void TextRenderer::scrolled(std::uint8_t lines, std::uint8_t top, std::uint8_t left,
                            std::uint8_t bottom, std::uint8_t right) {
  const int last_row = std::min<int>(bottom, TextScreen::kRows - 1);
  const int last_column = last_scrolled_column(right);
  if (top > last_row || left > last_column) return;
  const int height = last_row - top + 1;
  const int shift = (lines == 0 || lines > height) ? height : lines;
  const bool whole_rows = left == 0 && last_column == TextScreen::kKeptColumns - 1;
  if (lines == 0 && whole_rows && top == 0 && last_row == TextScreen::kRows - 1) {
    // A clear of the whole screen: what it takes away goes out first, and
    // the transcript starts afresh with the next row written.
    write_owed(TextScreen::kRows - 1);
    next_row_.store(-1);
    for (auto& line : empty_line_) line.store(false);
    copy_rows_from_screen(0, last_row, 0, last_column);
    return;
  }
  if (lines != 0 && whole_rows && top == 0) {
    // The rows pushed off the top: the transcript's last chance.
    write_owed(shift - 1);
    if (last_row == TextScreen::kRows - 1) {
      for (int row = 0; row < TextScreen::kRows; ++row) {
        const std::uint64_t moved_in =
            row + shift < TextScreen::kRows
                ? owed_since_[static_cast<std::size_t>(row + shift)].load()
                : 0;
        owed_since_[static_cast<std::size_t>(row)].store(moved_in);
        empty_line_[static_cast<std::size_t>(row)].store(
            row + shift < TextScreen::kRows &&
            empty_line_[static_cast<std::size_t>(row + shift)].load());
      }
      const int next = next_row_.load();
      if (next >= 0) next_row_.store(std::max(next - shift, 0));
      copy_rows_from_screen(0, last_row, 0, last_column);
      return;
    }
  }
  // Blanking part of the screen takes away what had been seen, and nothing
  // new is owed.
  copy_rows_from_screen(top, last_row, left, last_column);
  if (lines != 0) {
    // Text moved inside a part of the screen: those rows are owed again.
    for (int row = top; row <= last_row; ++row) mark_owed(row);
  }
}

int TextRenderer::first_written_owed_row(std::uint64_t latest) const {
  int first = -1;
  std::uint64_t earliest = 0;
  for (int row = 0; row < TextScreen::kRows; ++row) {
    const std::uint64_t since = owed_since_[static_cast<std::size_t>(row)].load();
    if (since != 0 && since <= latest && (earliest == 0 || since < earliest)) {
      earliest = since;
      first = row;
    }
  }
  return first;
}

void TextRenderer::write_owed(int through) {
  // The rows down to `through` go, and every row written before them.
  std::uint64_t latest = 0;
  for (int row = 0; row <= through; ++row) {
    latest = std::max(latest, owed_since_[static_cast<std::size_t>(row)].load());
  }
  if (latest == 0) return;
  // A row goes out before it is marked done: an interrupt in between
  // repeats a line rather than losing one.
  bool first = true;
  for (int row = first_written_owed_row(latest); row >= 0; row = first_written_owed_row(latest)) {
    int next = next_row_.load();
    if (next < 0) next = row;
    if (row < next) {
      write_row(row);
      owed_since_[static_cast<std::size_t>(row)].store(0);
      first = false;
      continue;
    }
    // Below the lowest row out, the rows between go with it, as the screen
    // shows them; the first row of a rest, only over empty message lines.
    if (first && !empty_lines_between(next, row)) next = row;
    first = false;
    for (; next <= row; ++next) {
      write_row(next);
      owed_since_[static_cast<std::size_t>(next)].store(0);
      empty_line_[static_cast<std::size_t>(next)].store(false);
      next_row_.store(next + 1);
    }
  }
}

bool TextRenderer::empty_lines_between(int top, int below) const {
  for (int row = top; row < below; ++row) {
    if (!empty_line_[static_cast<std::size_t>(row)].load()) return false;
  }
  return true;
}

void TextRenderer::write_row(int row) {
  const auto character_at = [&](int column) {
    return characters_[static_cast<std::size_t>(row * TextScreen::kKeptColumns + column)].load(
        std::memory_order_relaxed);
  };
  // The row ends at its last character that is not a blank.
  int end = blank_from_[static_cast<std::size_t>(row)].load(std::memory_order_relaxed);
  while (end > 0 && is_blank(character_at(end - 1))) --end;
  char line[TextScreen::kKeptColumns * GlyphBytes::kMost + 1];
  std::size_t length = 0;
  for (int column = 0; column < end; ++column) {
    const GlyphBytes& glyph = pc_glyph_bytes(character_at(column));
    // Every glyph's bytes go, and only its own are kept.
    std::memcpy(line + length, glyph.bytes.data(), GlyphBytes::kMost);
    length += glyph.size;
  }
  line[length++] = '\n';
  write_all(fd_, line, length);
}

void TextRenderer::settle_after_signal() {
  if (TextRenderer* renderer = signal_renderer.load()) {
    renderer->write_owed(TextScreen::kRows - 1);
  }
}

}  // namespace host
