// The PC character set: every byte of a screen cell as the PC shows it,
// in UTF-8, so that no byte of data ever reaches a terminal as a control.
#pragma once

#include <array>
#include <cstdint>

namespace host {

// The UTF-8 text of the glyph the PC shows for `character`; NUL is a blank.
const char* pc_glyph(std::uint8_t character);

// The same glyph as its bytes and their count, for drawing a whole row
// without looking for the end of each glyph; the bytes past `size` are
// NULs.
struct GlyphBytes {
  static constexpr std::size_t kMost = 3;  // the longest glyph
  std::array<char, kMost> bytes{};
  std::uint8_t size = 0;
};
const GlyphBytes& pc_glyph_bytes(std::uint8_t character);

}  // namespace host
